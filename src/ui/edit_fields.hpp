// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

class QLineEdit;

// Lets the edit take decimal digits only; returns it, to be used where it is created.
QLineEdit* DigitsOnly(QLineEdit* edit);

// The number at the start of an edit's text, 0 when there is none; "." is the decimal point
// whatever the locale.
int64_t IntegerOrZero(const QLineEdit& edit);
double DoubleOrZero(const QLineEdit& edit);
