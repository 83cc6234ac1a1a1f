// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <mutex>
#include <string>

#include <functional>
#include <memory>

#include "monitoring/detail_state_log.hpp"
#include "ui/request_worker.hpp"

struct AppContext;
class AlarmsTab;
class ConnectionPanel;
class DiagnosticsTab;
class EventPoster;
class Prompt;
class QTabWidget;
class RegisterTab;
class SlaveTab;
class StructuresTab;
class TrendTab;
class WorkspaceMenu;
struct Workspace;

// The main window: builds the connection panel and the four pages, installs the callbacks
// through which the workers reach it, and routes. event() is the router of the six posted
// messages, OnCommand the router of every button; the work is done by the pages. Hand requests
// (Read, Write, Connect, Disconnect) run on the window's request workers, never on its thread.
class MainWindow : public QWidget {
 public:
  enum Page {
    kRegisterPage = 0,
    kStructuresPage = 1,
    kDiagnosticsPage = 2,
    kAlarmsPage = 3,
    kTrendPage = 4,
    kSlavePage = 5
  };

  MainWindow(AppContext& context, Prompt& prompt, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Every button's click comes here with its id; unknown ids are ignored.
  void OnCommand(int id);

  // Stops posting, disconnects the panel connection (which cuts a hand request in flight short
  // and ends a slave listener), joins the request worker and both polls, and disconnects the
  // polling connection. Runs once, on close or destruction.
  void Shutdown();

  // Hand requests started whose result has not been handled yet.
  int RequestsInFlight() const { return requestsInFlight_; }

  ConnectionPanel& panel() { return *panel_; }
  RegisterTab& registerTab() { return *registerTab_; }
  StructuresTab& structuresTab() { return *structuresTab_; }
  DiagnosticsTab& diagnosticsTab() { return *diagnosticsTab_; }
  AlarmsTab& alarmsTab() { return *alarmsTab_; }
  TrendTab& trendTab() { return *trendTab_; }
  SlaveTab& slaveTab() { return *slaveTab_; }
  QTabWidget& tabs() { return *tabs_; }
  WorkspaceMenu& workspaceMenu() { return *workspaceMenu_; }
  // The views, the open page and the chosen structure as a workspace keeps them, and back.
  Workspace CollectWorkspace() const;
  void ApplyWorkspace(const Workspace& workspace);
  const std::shared_ptr<EventPoster>& poster() const { return poster_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void InstallCallbacks();
  void ShowMqttStatus();  // the bridge's state into the connection panel
  void RouteButtons();
  void OnTabChanged(int index);
  void SubmitRequest(RequestWorker& worker, std::function<RequestResult()> work);

  AppContext& context_;
  Prompt& prompt_;
  std::shared_ptr<EventPoster> poster_;
  std::unique_ptr<RequestWorker> worker_;
  // Disconnect runs on a worker of its own: it wakes a request that waits on the device on
  // worker_ instead of queueing behind it.
  std::unique_ptr<RequestWorker> disconnectWorker_;
  int requestsInFlight_ = 0;
  ConnectionPanel* panel_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  RegisterTab* registerTab_ = nullptr;
  StructuresTab* structuresTab_ = nullptr;
  DiagnosticsTab* diagnosticsTab_ = nullptr;
  AlarmsTab* alarmsTab_ = nullptr;
  TrendTab* trendTab_ = nullptr;
  SlaveTab* slaveTab_ = nullptr;
  WorkspaceMenu* workspaceMenu_ = nullptr;
  // The structure poll's log: the last line taken (the poll thread writes it) and the details'
  // states (UI thread).
  struct PollLogFilter {
    std::mutex mutex;
    std::string last;
  };
  std::shared_ptr<PollLogFilter> pollLogFilter_ = std::make_shared<PollLogFilter>();
  DetailStateLog detailStates_;
  bool shutDown_ = false;
};
