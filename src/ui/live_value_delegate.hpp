// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

#include <optional>

#include "monitoring/poll_engine.hpp"

// The engineering value of a result as a number (scale and offset applied; a bit as 0 or 1),
// none for a failed read, a text or raw registers.
std::optional<double> ScaledValue(const Modbus::PollingResult& result,
                                  const Modbus::ModbusDetail& detail);

// The Value cell of the Live Values table for LED and GAUGE details: a lamp lit while the value
// is not zero, or a bar filled between the detail's alarm limits (red outside them), with the
// value's text over it. Other cells draw as usual. The cell carries what it needs in the roles
// below; a cell without a number draws the lamp off or the bar empty.
class LiveValueDelegate : public QStyledItemDelegate {
 public:
  enum Role {
    kWidgetRole = Qt::UserRole + 1,  // int, the detail's WidgetType
    kNumberRole,                     // double, ScaledValue; absent when none
    kLowRole,                        // double, alarmLow
    kHighRole,                       // double, alarmHigh
  };

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
