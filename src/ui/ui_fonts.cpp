// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ui_fonts.hpp"

#include <QApplication>
#include <QGroupBox>
#include <QVBoxLayout>

QFont NormalFont() {
  QFont font = QApplication::font();
  // Marked as set, so that a widget given this font stops inheriting a bold parent's weight.
  font.setWeight(font.weight());
  return font;
}

QFont BoldFont() {
  QFont font = QApplication::font();
  font.setWeight(QFont::Bold);
  return font;
}

QGroupBox* BoldGroupBox(const QString& title, QWidget*& body, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  box->setFont(BoldFont());
  body = new QWidget(box);
  body->setFont(NormalFont());  // set explicitly, so the bold font stops at the title
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body);
  return box;
}
