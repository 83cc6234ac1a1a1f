// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// The payload of a detail's set topic: plain text ("21.5", "true") or a JSON object with a
// "value" member ({"value": 21.5}, {"value": true}, {"value": "21.5"}). The value as the text the
// typed encoder takes. False with error in the current language for a JSON object without a
// usable value, or an empty payload.
bool SetPayloadValue(std::string_view payload, std::string& value, std::string& error);

// The answer on the set topic's "/result": {"ok":true} or {"ok":false,"error":"..."}.
std::string SetResultJson(bool ok, const std::string& error);
