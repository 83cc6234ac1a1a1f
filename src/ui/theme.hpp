// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

// Applies the stored theme at start: 1 a light and 2 a dark Fusion palette; 0, and any other
// value, leaves the platform's own style.
void ApplyTheme(QApplication& app, int themeMode);
