// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/live_value_delegate.hpp"

#include <QApplication>
#include <QPainter>

#include <algorithm>

#include "model/value_text.hpp"

// Turns poll results into plain numbers and paints table cells from values stored in the model's
// roles. Painting goes in layers: the style draws the background without text, then comes a lamp
// or a limit bar, and the text goes on top.
std::optional<double> ScaledValue(const Modbus::PollingResult& result,
                                  const Modbus::ModbusDetail& detail) {
  if (!result.ok || !result.error.empty()) return std::nullopt;
  return EngineeringValue(result.value, detail);
}

void LiveValueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const auto widget = static_cast<Modbus::WidgetType>(index.data(kWidgetRole).toInt());
  if (widget != Modbus::WidgetType::LED && widget != Modbus::WidgetType::GAUGE) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QVariant number = index.data(kNumberRole);
  const QRect cell = opt.rect.adjusted(2, 2, -2, -2);
  // The background and selection as the style draws them, without the text.
  const QString text = opt.text;
  // The text is kept aside and cleared here, otherwise the style would draw it as well and it
  // would appear twice.
  opt.text.clear();
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  QRect textRect = cell;
  if (widget == Modbus::WidgetType::LED) {
    // The lamp is at most 12 pixels wide and shrinks with a low cell; half of d above the centre
    // line keeps it vertically centred.
    const int d = std::min(cell.height(), 12);
    const QRect lamp(cell.left() + 2, cell.center().y() - d / 2, d, d);
    const bool lit = number.isValid() && number.toDouble() != 0.0;
    painter->setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    painter->setBrush(lit ? QColor(0x2e, 0xcc, 0x40) : QColor(0x9e, 0x9e, 0x9e));
    painter->drawEllipse(lamp);
    textRect.setLeft(lamp.right() + 6);
  } else {
    const double low = index.data(kLowRole).toDouble();
    const double high = index.data(kHighRole).toDouble();
    // Equal or reversed limits give no usable range and would make the division below fail, so
    // such a cell shows its text only.
    if (high > low) {
      painter->setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(cell.adjusted(0, 0, -1, -1));
      if (number.isValid()) {
        const double v = number.toDouble();
        // With limits 0 and 200, a value of 50 gives 0.25 and fills 20 of 80 pixels. A value of
        // 250 is clamped to a full bar, so the colour is chosen from the unclamped value.
        const double share = std::clamp((v - low) / (high - low), 0.0, 1.0);
        const bool outside = v < low || v > high;
        QRect bar = cell.adjusted(1, 1, -1, -1);
        bar.setWidth(static_cast<int>(bar.width() * share));
        painter->fillRect(bar,
                          outside ? QColor(0xe5, 0x39, 0x35, 160) : QColor(0x42, 0xa5, 0xf5, 140));
      }
    }
    textRect.setLeft(cell.left() + 4);
  }
  // Ends the antialiasing, pen and brush set for the shapes. The text pen is therefore set after
  // this call, as restoring would undo it.
  painter->restore();
  painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                       : QPalette::Text));
  painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
}
