// SPDX-License-Identifier: GPL-3.0-or-later
// One QApplication for every test of a UI test program, on the offscreen platform unless the
// caller chose another.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/app_events.hpp"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef _WIN32
    // Wine does not hand QT_QPA_PLATFORM on to the Windows process: this name does it instead.
    if (qEnvironmentVariableIsSet("TESSIVO_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", qgetenv("TESSIVO_QPA_PLATFORM"));
    }
#endif
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's blocking requests and the death tests need no other thread of Qt's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    app_ = new QApplication(argc_, argv_);
    RegisterAppEventTypes();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "tessivo_uitest";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
