// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_window.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "ui/command_ids.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"

// Drives a main window from a test: a click goes to the button found by its id, then the event
// loop is pumped until the window counts no request in flight. Waiting is polling against a
// deadline, so a lost reply fails the test instead of hanging it.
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
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    // The 20 ms cap keeps a steady stream of events from holding off the condition check.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    // One last try, so a condition that just came true still counts.
    if (timer.elapsed() > timeoutMs) return condition();
    QThread::msleep(2);
  }
}

void ProcessPending() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}
