// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include <algorithm>

#include "settings/app_settings.hpp"
#include "ui/main_window.hpp"

namespace {

// Turns the saved numbers into a usable window rectangle at start and reads them back from the
// window at exit. PlacedGeometry works on plain rectangles alone; RestoreWindowPlacement gathers
// the screens and the minimum size for it and applies the result. RememberWindowPlacement fills
// the same settings fields.
int64_t OverlapArea(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : int64_t{common.width()} * common.height();
}

}  // namespace

QRect PlacedGeometry(const AppSettings& settings, QSize minimum, const QList<QRect>& screens) {
  if (settings.window_width <= 0 || settings.window_height <= 0) return {};
  QRect rect(settings.window_x, settings.window_y, settings.window_width, settings.window_height);
  rect.setSize(rect.size().expandedTo(minimum));
  if (screens.isEmpty()) return rect;
  const QRect* screen = &screens.front();
  // Starting at 0 keeps the first screen when nothing overlaps, and on a tie the earlier screen
  // stays.
  int64_t best = 0;
  for (const QRect& candidate : screens) {
    const int64_t area = OverlapArea(rect, candidate);
    if (area > best) {
      best = area;
      screen = &candidate;
    }
  }
  // Never below the minimum, even on a screen smaller than it: the layout needs that much.
  rect.setSize(rect.size().boundedTo(screen->size()).expandedTo(minimum));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. On a screen from 0 to 1919, a width of 800 allows x up to 1120, while a width of
  // 2000 pins x to 0.
  const int x = std::clamp(rect.x(), screen->left(),
                           std::max(screen->left(), screen->right() + 1 - rect.width()));
  const int y = std::clamp(rect.y(), screen->top(),
                           std::max(screen->top(), screen->bottom() + 1 - rect.height()));
  rect.moveTo(x, y);
  return rect;
}

void RestoreWindowPlacement(MainWindow& window, const AppSettings& settings) {
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens())
    screens.append(screen->availableGeometry());
  const QRect rect =
      PlacedGeometry(settings, window.minimumSizeHint().expandedTo(window.minimumSize()), screens);
  if (!rect.isNull()) window.setGeometry(rect);
  QTabWidget& tabs = window.tabs();
  tabs.setCurrentIndex(
      settings.last_tab >= 0 && settings.last_tab < tabs.count() ? settings.last_tab : 0);
}

void RememberWindowPlacement(MainWindow& window, AppSettings& settings) {
  // The size of a maximised window would otherwise be saved as its normal size.
  const QRect rect =
      window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
  settings.window_x = rect.x();
  settings.window_y = rect.y();
  settings.window_width = rect.width();
  settings.window_height = rect.height();
  settings.last_tab = window.tabs().currentIndex();
}
