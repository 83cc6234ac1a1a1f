// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Number reading and writing shared by every layer. All of it uses "." as the decimal point,
// whatever the process locale; nothing here touches locale-dependent streams or printf.

// The decimal integer at the start of a text: optional leading white space, an optional sign,
// then digits up to the first non-digit ("12abc" is 12, "1.5" is 1). Empty when there are no
// digits or the value does not fit 64 bits.
std::optional<int64_t> ReadLeadingInteger(std::string_view text);

// The floating-point number at the start of a text: optional leading white space, sign,
// digits, fraction and exponent (also "inf" and "nan"), stopping at the first character that
// does not fit. Empty when the text does not start with a number.
std::optional<double> ReadLeadingDouble(std::string_view text);

// The edit-box forms: the number at the start of the text, 0 when there is none.
int64_t LeadingIntegerOrZero(std::string_view text);
double LeadingDoubleOrZero(std::string_view text);

// Fixed-point notation with the given number of decimals ("%.3f" with a point): 21.5 with 3
// decimals is "21.500". Non-finite values are written "nan", "inf" and "-inf".
std::string FormatFixed(double value, int decimals);

// The shortest text that reads back as the same double ("21.5", "1e+20", "0.1"); "inf",
// "-inf" and "nan" for the non-finite values.
std::string FormatShortest(double value);
void AppendShortest(std::string& out, double value);

// The shortest text that reads back as the same double, but with at most 15 significant digits:
// the digits a double holds for sure, so a computed value such as 3 * 0.1 reads "0.3", not
// "0.30000000000000004". "inf", "-inf" and "nan" for the non-finite values.
std::string FormatShortest15(double value);

// The shortest text that reads back as the same float (0.1f is "0.1").
std::string FormatShortestFloat(float value);

// General notation with six significant digits ("%g" with a point): 1, 0.1, 100000, 1e+06,
// 1.23457e+06, 1e-05.
std::string FormatGeneral6(double value);
