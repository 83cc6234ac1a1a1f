// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/app_events.hpp"

void RegisterAppEventTypes() {
  for (int type : {WM_APP_LOG, WM_APP_SLAVE_WRITE, WM_APP_POLL_RESULTS, WM_APP_ALARM, WM_APP_TRACE,
                   WM_APP_REQUEST_RESULT}) {
    QEvent::registerEventType(type);
  }
}

LogEvent::LogEvent(std::shared_ptr<LogBatch> batch)
    : QEvent(Type(WM_APP_LOG)), batch_(std::move(batch)) {}

LogEvent::~LogEvent() {
  // Deleted unhandled (its window is gone): later lines must not be added to it.
  std::lock_guard lock(batch_->mutex);
  if (batch_->pending == this) batch_->pending = nullptr;
  batch_->takenLines += lines_.size();  // lost with it; a result waiting for them goes on
}
