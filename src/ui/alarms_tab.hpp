#pragma once

#include <QWidget>

struct AppContext;

// The "Alarms" page. The window already routes its commands, refreshes it when the tab is
// selected and on WM_APP_ALARM while it is shown, and updates the count on every WM_APP_ALARM;
// the list and the count label are still to be built.
class AlarmsTab : public QWidget {
 public:
  explicit AlarmsTab(AppContext& context, QWidget* parent = nullptr);

  void Refresh();
  void UpdateCount();
  // Commands 1065, 1066 and 1067.
  void OnCommand(int id);

 private:
  AppContext& context_;
};
