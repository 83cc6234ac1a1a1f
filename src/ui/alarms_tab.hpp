// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

struct AppContext;
class QLabel;
class QTableWidget;

// The "Alarms" page: the count of unacknowledged events, the event list of the alarm manager
// (row i is event i, oldest first), Acknowledge, Acknowledge All and Clear List. Every refresh
// rebuilds the list from a snapshot; the window refreshes it when the tab is selected and on
// WM_APP_ALARM while it is shown, and keeps the count current on every WM_APP_ALARM.
class AlarmsTab : public QWidget {
 public:
  explicit AlarmsTab(AppContext& context, QWidget* parent = nullptr);

  void Refresh();
  void UpdateCount();
  // Commands 1065, 1066 and 1067.
  void OnCommand(int id);

  QLabel& countLabel() { return *count_; }
  QTableWidget& list() { return *list_; }

 private:
  AppContext& context_;
  QLabel* count_ = nullptr;
  QTableWidget* list_ = nullptr;
};
