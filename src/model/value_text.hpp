// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/modbus_structure.hpp"
#include "model/value_decoding.hpp"

// The engineering value of a reading and its text, for every consumer: the window, the recorder,
// the alarms, the trend, tessivo-cli and the MQTT bridge.

// The precision a number is written in, chosen by the consumer.
enum class NumberForm {
  Display,  // what the window shows: three decimals ("21.500")
  Machine,  // what the machine outputs carry (JSON, MQTT, the trend's CSV): today the shortest
            // text that reads back as the same double; NumberText is the one place that says so
};

// raw * scale + offset.
double ScaledNumber(double raw, double scale, double offset);

// The engineering value of a numeric decoded value: integers and floats scaled, a bit as 0 or 1
// (never scaled); none for a text or raw registers.
std::optional<double> EngineeringValue(const Modbus::DecodedValue& value, double scale,
                                       double offset);
std::optional<double> EngineeringValue(const Modbus::DecodedValue& value,
                                       const Modbus::ModbusDetail& detail);

// A number in a form; "nan", "inf" and "-inf" for the non-finite values.
std::string NumberText(double value, NumberForm form);

// The text of a decoded value: a number scaled and written in the form (an integer under scale 1
// and offset 0 stays a plain integer), "ON"/"OFF", the string itself, or the registers as four hex
// digits each. A number gets " " and the unit when a unit is given; nothing else does.
std::string FormatValueText(const Modbus::DecodedValue& value, double scale, double offset,
                            NumberForm form, std::string_view unit = {});
// The same for a detail's value, with the detail's unit or without it.
std::string FormatValueText(const Modbus::DecodedValue& value, const Modbus::ModbusDetail& detail,
                            NumberForm form, bool withUnit);

// Text from FormatValueText without a unit, with the unit as FormatValueText would add it.
std::string WithUnit(std::string text, const Modbus::DecodedValue& value, std::string_view unit);
