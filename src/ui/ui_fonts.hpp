// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

class QGroupBox;
class QWidget;

// The two fonts of the window: the normal one is the application's font (the desktop's), the
// bold one the same at weight 700.
QFont NormalFont();
QFont BoldFont();

// A group box whose title is bold while its contents keep the normal font. The returned box has
// one child, body, into which the caller puts its layout and controls.
QGroupBox* BoldGroupBox(const QString& title, QWidget*& body, QWidget* parent = nullptr);
