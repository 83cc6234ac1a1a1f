// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/theme.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Switches the application to the Fusion style with a light or dark palette. ApplyTheme filters
// the mode, installs the style and then sets the palette: Fusion's own for light, the one built
// here for dark.
QPalette DarkPalette() {
  const QColor window(53, 53, 53);
  const QColor base(35, 35, 35);
  const QColor text(230, 230, 230);
  const QColor disabled(127, 127, 127);
  const QColor highlight(42, 130, 218);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, highlight);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::black);
  // The bevel shades derive from the window grey: 53 becomes about 79 at lighter(150), 66 at
  // lighter(125), 42 at darker(125) and 26 at darker(200).
  p.setColor(QPalette::Light, window.lighter(150));
  p.setColor(QPalette::Midlight, window.lighter(125));
  p.setColor(QPalette::Mid, window.darker(125));
  p.setColor(QPalette::Dark, window.darker(200));
  p.setColor(QPalette::Shadow, Qt::black);
  // The calls above set a colour for all groups at once, so the disabled colours must come after
  // them or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  return p;
}

}  // namespace

void ApplyTheme(QApplication& app, int themeMode) {
  if (themeMode != 1 && themeMode != 2) return;
  QStyle* fusion = QStyleFactory::create("Fusion");
  // Without the Fusion style neither style nor palette is changed.
  if (fusion == nullptr) return;
  app.setStyle(fusion);  // the application takes ownership
  app.setPalette(themeMode == 1 ? fusion->standardPalette() : DarkPalette());
}
