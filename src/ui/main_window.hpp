#pragma once

#include <QWidget>

#include <memory>

struct AppContext;
class AlarmsTab;
class ConnectionPanel;
class DiagnosticsTab;
class EventPoster;
class Prompt;
class QTabWidget;
class RegisterTab;
class StructuresTab;
class TrendTab;

// The main window: builds the connection panel and the four pages, installs the callbacks
// through which the workers reach it, and routes. event() is the router of the five posted
// messages, OnCommand the router of every button; the work is done by the pages.
class MainWindow : public QWidget {
 public:
  enum Page {
    kRegisterPage = 0,
    kStructuresPage = 1,
    kDiagnosticsPage = 2,
    kAlarmsPage = 3,
    kTrendPage = 4
  };

  MainWindow(AppContext& context, Prompt& prompt, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Every button's click comes here with its id; unknown ids are ignored.
  void OnCommand(int id);

  // Stops posting, stops the poll and joins its thread, then disconnects the polling and the
  // panel connection (ending a slave listener). Runs once, on close or destruction.
  void Shutdown();

  ConnectionPanel& panel() { return *panel_; }
  RegisterTab& registerTab() { return *registerTab_; }
  StructuresTab& structuresTab() { return *structuresTab_; }
  DiagnosticsTab& diagnosticsTab() { return *diagnosticsTab_; }
  AlarmsTab& alarmsTab() { return *alarmsTab_; }
  TrendTab& trendTab() { return *trendTab_; }
  QTabWidget& tabs() { return *tabs_; }
  const std::shared_ptr<EventPoster>& poster() const { return poster_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void InstallCallbacks();
  void RouteButtons();
  void OnTabChanged(int index);

  AppContext& context_;
  Prompt& prompt_;
  std::shared_ptr<EventPoster> poster_;
  ConnectionPanel* panel_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  RegisterTab* registerTab_ = nullptr;
  StructuresTab* structuresTab_ = nullptr;
  DiagnosticsTab* diagnosticsTab_ = nullptr;
  AlarmsTab* alarmsTab_ = nullptr;
  TrendTab* trendTab_ = nullptr;
  bool shutDown_ = false;
};
