// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stop request of the commands that run until stopped lives with the other system calls.
#include "platform/stop_signals.hpp"
