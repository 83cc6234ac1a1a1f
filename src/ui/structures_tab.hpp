#pragma once

#include <QWidget>

#include <vector>

#include "monitoring/poll_engine.hpp"

struct AppContext;
class ConnectionPanel;
class Prompt;

// The "Structures" page. The window already routes its commands and the structure poll's
// results here; the page's controls and their handling are still to be built.
class StructuresTab : public QWidget {
 public:
  StructuresTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt,
                QWidget* parent = nullptr);

  // Commands 1037-1041, 1048-1053, 1055, 1057 and 1058.
  void OnCommand(int id);
  // WM_APP_POLL_RESULTS with source 0.
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results);
  // Rebuilds the structure list from the store (at start, after the structure file is loaded).
  void RefreshStructureList();

 private:
  AppContext& context_;
  ConnectionPanel& panel_;
  Prompt& prompt_;
};
