// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/edit_fields.hpp"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "text/numbers.hpp"

// Limits an edit to digits through a validator the edit owns, and passes edit texts to the number
// helpers for parsing.
QLineEdit* DigitsOnly(QLineEdit* edit) {
  // The star lets the field be empty as well.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  return edit;
}

int64_t IntegerOrZero(const QLineEdit& edit) {
  return LeadingIntegerOrZero(edit.text().toStdString());
}

double DoubleOrZero(const QLineEdit& edit) {
  return LeadingDoubleOrZero(edit.text().toStdString());
}
