// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

struct AppSettings;
class MainWindow;

// Where the window opens: the saved rectangle, raised to the window's minimum size, cut to the
// available area of the screen it overlaps most (the first screen when it overlaps none) and
// moved inside it. A null rectangle when no placement was saved (a width or height of 0 or less).
QRect PlacedGeometry(const AppSettings& settings, QSize minimum, const QList<QRect>& screens);

// Before the window is shown: its saved geometry on one of the present screens, and the tab it
// showed last (the first tab when that number is no tab).
void RestoreWindowPlacement(MainWindow& window, const AppSettings& settings);

// At exit: the window's geometry (its normal one when it is maximised) and tab into settings.
void RememberWindowPlacement(MainWindow& window, AppSettings& settings);
