// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/mqtt_set.hpp"

#include "text/json_escape.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"

namespace {

// Reads what arrives on a detail's set topic and words the answer to it. SetPayloadValue trims the
// payload, takes anything not starting with "{" as plain text and otherwise looks for "value" in
// the JSON object; SetResultJson turns the outcome into the reply. The value stays text
// throughout, and its fit to the detail's type is not checked here.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool SetPayloadValue(std::string_view payload, std::string& value, std::string& error) {
  payload = Trimmed(payload);
  if (payload.empty()) {
    error = Tr("empty message", "leere Nachricht");
    return false;
  }
  if (payload.front() != '{') {
    value = std::string(payload);
    return true;
  }
  JsonValue json;
  std::string why;
  if (!ParseJson(payload, json, why)) {
    error = Tr("not JSON: ", "kein JSON: ") + why;
    return false;
  }
  const JsonValue* member = json.Find("value");
  if (member == nullptr) {
    error = Tr("no \"value\" in the JSON object", "kein \"value\" im JSON-Objekt");
    return false;
  }
  if (member->IsNumber()) {
    // The digits are passed on as they were written, so no detour through a double can change
    // them.
    value = member->numberText;
    return true;
  }
  if (member->IsBool()) {
    value = std::get<bool>(member->data) ? "true" : "false";
    return true;
  }
  if (member->IsString()) {
    value = std::string(Trimmed(std::get<std::string>(member->data)));
    return true;
  }
  // Reached for null, an array or a nested object.
  error = Tr("\"value\" must be a number, true/false or a text",
             "\"value\" muss eine Zahl, true/false oder ein Text sein");
  return false;
}

std::string SetResultJson(bool ok, const std::string& error) {
  if (ok) return "{\"ok\":true}";
  std::string out = "{\"ok\":false,\"error\":";
  AppendJsonString(out, error);
  out += '}';
  return out;
}
