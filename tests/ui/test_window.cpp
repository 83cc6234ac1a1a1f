// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_window.hpp"

#include <QAbstractButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/wait.hpp"
#include "ui/command_ids.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"

// Lets a test drive a real main window by button id, pumping the Qt event loop itself. Click is
// Press followed by WaitForRequests, which checks the in-flight count through WaitFor until it
// reaches zero or time runs out.
TestWindow::TestWindow(bool english)
    : language(english),
      context(dir / "modbus_structures.json"),
      window(std::make_unique<MainWindow>(context, prompt)) {}

void TestWindow::Press(int id) {
  QAbstractButton* button = FindButton(window.get(), id);
  if (button != nullptr) button->click();
}

void TestWindow::Click(int id) {
  Press(id);
  // A timeout fails the test but does not stop it, so later checks still run.
  EXPECT_TRUE(WaitForRequests()) << "a request of button " << id << " did not come back";
}

bool TestWindow::WaitForRequests(int timeoutMs) {
  if (window->RequestsInFlight() == 0) return true;  // the click started none
  return WaitFor([this] { return window->RequestsInFlight() == 0; }, timeoutMs);
}

QStringList TestWindow::LogLines() {
  ProcessPending();
  return window->registerTab().log().Lines();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  // The window's events are delivered before each check, so that posted results reach it.
  return WaitUntil(
      [&] {
        // The 20 ms cap keeps a steady stream of events from holding off the condition and the
        // deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(2));
}

void ProcessPending() {
  // A fixed number of passes ends even if handlers keep posting new events.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}
