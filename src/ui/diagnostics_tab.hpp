#pragma once

#include <QWidget>

struct AppContext;
class Prompt;

// The "Diagnostics" page. The window already routes its commands and refreshes it when the tab
// is selected and on WM_APP_TRACE while it is shown; the list and statistics are still to be
// built.
class DiagnosticsTab : public QWidget {
 public:
  DiagnosticsTab(AppContext& context, Prompt& prompt, QWidget* parent = nullptr);

  void Refresh();
  // Commands 1061 and 1062.
  void OnCommand(int id);

 private:
  AppContext& context_;
  Prompt& prompt_;
};
