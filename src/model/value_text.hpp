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
  Display,  // what the window shows: a detail's decimals, three unless set ("21.500")
  Machine,  // what the machine outputs carry (tessivo-cli's text, CSV and JSON, MQTT, the trend's
            // CSV): the shortest text that reads back as the same value; NumberText is the one
            // place that says so
};

// Where a number comes from, for its machine form.
enum class NumberSource {
  Computed,  // scaled or derived: at most 15 significant digits
  Float64,   // a FLOAT64 as read: every digit it needs
  Float32,   // a FLOAT32 as read: the float's shortest form
};

// raw * scale + offset.
double ScaledNumber(double raw, double scale, double offset);

// The engineering value of a numeric decoded value: integers and floats scaled, a bit as 0 or 1
// (never scaled); none for a text or raw registers.
std::optional<double> EngineeringValue(const Modbus::DecodedValue& value, double scale,
                                       double offset);
std::optional<double> EngineeringValue(const Modbus::DecodedValue& value,
                                       const Modbus::ModbusDetail& detail);

// A number in a form; "nan", "inf" and "-inf" for the non-finite values. decimals is the
// display form's.
std::string NumberText(double value, NumberForm form, NumberSource source = NumberSource::Computed,
                       int decimals = 3);

// The text of a decoded value: a number scaled and written in the form (an integer under scale 1
// and offset 0 stays a plain integer), "ON"/"OFF", the string itself, or the registers as four hex
// digits each. A number gets " " and the unit when a unit is given; nothing else does.
// float32 says that a floating-point value was read as a FLOAT32; decimals is the display form's.
std::string FormatValueText(const Modbus::DecodedValue& value, double scale, double offset,
                            NumberForm form, std::string_view unit = {}, bool float32 = false,
                            int decimals = 3);
// The same for a detail's value, with the detail's unit or without it.
std::string FormatValueText(const Modbus::DecodedValue& value, const Modbus::ModbusDetail& detail,
                            NumberForm form, bool withUnit);

// Text from FormatValueText without a unit, with the unit as FormatValueText would add it.
std::string WithUnit(std::string text, const Modbus::DecodedValue& value, std::string_view unit);
