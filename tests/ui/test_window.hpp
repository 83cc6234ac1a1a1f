// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <functional>
#include <memory>

#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_context.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"

// A main window on a context of its own, in the given language, with a temporary structure
// file and a scripted prompt. Destroyed in reverse: window (shutdown), prompt, context, files.
struct TestWindow {
  explicit TestWindow(bool english = true);

  // Like a user's click: a disabled button does not react. Then waits (with a deadline) until
  // every hand request the click started has come back and been shown.
  void Click(int id);
  // The click alone: a request it starts is still in flight when this returns.
  void Press(int id);
  // Runs the event loop until no hand request is in flight (or the time is up); returns whether
  // none is.
  bool WaitForRequests(int timeoutMs = 10000);
  QStringList LogLines();

  LanguageGuard language;
  TempDir dir;
  AppContext context;
  ScriptedPrompt prompt;
  std::unique_ptr<MainWindow> window;
};

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Handles whatever is posted now (and what that posts), without waiting.
void ProcessPending();
