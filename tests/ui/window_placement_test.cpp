// SPDX-License-Identifier: GPL-3.0-or-later
// The window's size, position and last tab: where a saved placement lands on the screens there
// are, and the round trip through the settings file from one window to the next.
#include "ui/window_placement.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include "settings/app_settings.hpp"
#include "settings/settings_file.hpp"
#include "test_window.hpp"

namespace {

// Tests the placement rule first on its own, as a table of saved rectangles and made-up screens
// that needs no window. The round trip then goes from a window into settings, through the file and
// into a new window. It takes its expected rectangle from PlacedGeometry too, so it shows that
// nothing is lost on the way, while the table pins the rule itself.
AppSettings Saved(int x, int y, int width, int height) {
  AppSettings s;
  s.window_x = x;
  s.window_y = y;
  s.window_width = width;
  s.window_height = height;
  return s;
}

TEST(WindowPlacement, ASavedRectangleLandsOnAScreen) {
  const QSize minimum(700, 500);
  // Side by side, the second screen starting at x 1920. A window at 1800 and 900 wide has 120
  // pixels on the first and 780 on the second, so it belongs to the second and its x becomes 1920.
  // One at (1700, 900) sized 800 x 600 on the first alone moves to 1920 - 800 = 1120 and 1050 -
  // 600 = 450.
  const QList<QRect> twoScreens = {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1000)};
  struct Case {
    const char* name;
    AppSettings saved;
    QList<QRect> screens;
    QRect expected;
  } cases[] = {
      {"nothing saved", Saved(10, 10, 0, 0), twoScreens, QRect()},
      {"negative size is none", Saved(10, 10, -5, 600), twoScreens, QRect()},
      {"inside the first screen", Saved(100, 80, 900, 700), twoScreens, QRect(100, 80, 900, 700)},
      {"inside the second screen", Saved(2000, 50, 800, 600), twoScreens,
       QRect(2000, 50, 800, 600)},
      {"below the minimum is raised", Saved(100, 80, 300, 200), twoScreens,
       QRect(100, 80, 700, 500)},
      {"hanging off the right is moved in",
       Saved(1700, 900, 800, 600),
       {QRect(0, 0, 1920, 1050)},
       QRect(1120, 450, 800, 600)},
      {"on a screen that is gone: the first one", Saved(5000, 3000, 800, 600), twoScreens,
       QRect(1120, 450, 800, 600)},
      {"mostly on the second screen stays there", Saved(1800, 100, 900, 700), twoScreens,
       QRect(1920, 100, 900, 700)},
      {"larger than its screen is cut to it", Saved(1900, -40, 3000, 1500), twoScreens,
       QRect(1920, 0, 1280, 1000)},
      {"never below the minimum on a tiny screen",
       Saved(0, 0, 900, 700),
       {QRect(0, 0, 640, 480)},
       QRect(0, 0, 700, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacedGeometry(c.saved, minimum, c.screens), c.expected);
  }
}

TEST(WindowPlacement, SizePositionAndTabComeBackInTheNextWindow) {
  // Outlives the first window's block, so the file is still there for the second.
  TempDir settingsDir;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QRect placed;
  {
    TestWindow first;
    MainWindow& window = *first.window;
    // At least the minimum hint, so raising to the minimum cannot change the width compared below.
    const QSize size = window.minimumSizeHint().expandedTo(QSize(820, 860));
    window.setGeometry(QRect(QPoint(screen.x() + 30, screen.y() + 20), size));
    window.tabs().setCurrentIndex(MainWindow::kAlarmsPage);
    AppSettings settings;
    RememberWindowPlacement(window, settings);
    EXPECT_EQ(settings.window_width, size.width());
    EXPECT_EQ(settings.last_tab, MainWindow::kAlarmsPage);
    SettingsFile file(settingsDir.path());
    ASSERT_TRUE(SaveWindowPlacement(file, settings));
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.append(s->availableGeometry());
    // Not simply the rectangle set above: on a screen too small for it, the restored window is
    // moved or cut, and the expectation has to follow.
    placed = PlacedGeometry(settings, window.minimumSizeHint(), screens);
  }
  // A new file object on the same directory, so the values reach the second window through the
  // disk.
  SettingsFile file(settingsDir.path());
  AppSettings loaded;
  LoadSettings(file, loaded);
  TestWindow second;
  RestoreWindowPlacement(*second.window, loaded);
  EXPECT_EQ(second.window->geometry(), placed);
  EXPECT_GE(second.window->width(), second.window->minimumSizeHint().width());
  EXPECT_EQ(second.window->tabs().currentIndex(), MainWindow::kAlarmsPage);

  // A tab number that is no tab opens the first one.
  loaded.last_tab = 42;
  TestWindow third;
  // Moves off the first page beforehand, so the check below cannot pass merely because a new
  // window already shows it.
  third.window->tabs().setCurrentIndex(MainWindow::kTrendPage);
  RestoreWindowPlacement(*third.window, loaded);
  EXPECT_EQ(third.window->tabs().currentIndex(), MainWindow::kRegisterPage);
}

}  // namespace
