// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/connection_settings.hpp"
#include "settings/app_settings.hpp"

// Puts the Communication values of the settings into a connection's settings: the response
// time-out of its transport (the serial one for RTU on a line, the TCP one otherwise), retries,
// line echo, whether another unit id's answer is taken, and the slave's limits (client idle time,
// request completion, displacing an idle master, the RTU frame gap). Call after the transport is
// set. In the wiring because it joins two layers that do not know each other, the settings and
// the engine.
void ApplyCommunicationSettings(const AppSettings& settings, ConnectionSettings& connection);
