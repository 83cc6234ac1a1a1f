// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "bridge/mqtt_client.hpp"
#include "engine/function_code.hpp"
#include "model/structure_file.hpp"
#include "settings/app_settings.hpp"
#include "text/language.hpp"
#include "ui/alarms_tab.hpp"
#include "ui/app_context.hpp"
#include "ui/app_events.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/event_poster.hpp"
#include "ui/log_box.hpp"
#include "ui/poll_view.hpp"
#include "ui/prompt.hpp"
#include "ui/register_tab.hpp"
#include "ui/settings_dialog.hpp"
#include "ui/slave_tab.hpp"
#include "ui/structures_tab.hpp"
#include "ui/trend_tab.hpp"
#include "ui/workspace_menu.hpp"
#include "wiring/communication_settings.hpp"

MainWindow::MainWindow(AppContext& context, Prompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      context_(context),
      prompt_(prompt),
      poster_(std::make_shared<EventPoster>(this)),
      worker_(std::make_unique<RequestWorker>()),
      disconnectWorker_(std::make_unique<RequestWorker>()) {
  // The number of codes the program speaks, in both roles.
  const QString codes = QString::number(std::size(Modbus::kFunctionTable));
  setWindowTitle(QString(Tr("Tessivo    TCP/RTU - Master & Slave (all %1 Function Codes)",
                            "Tessivo    TCP/RTU - Master & Slave (alle %1 Funktionscodes)"))
                     .arg(codes));
  // The start size; the layout sets the minimum, and the lists and the log take what is more.
  resize(790, 840);

  const auto submit = [this](std::function<RequestResult()> work) {
    SubmitRequest(*worker_, std::move(work));
  };
  const auto submitDisconnect = [this](std::function<RequestResult()> work) {
    SubmitRequest(*disconnectWorker_, std::move(work));
  };
  panel_ =
      new ConnectionPanel(context_.panelConnection, context_.settings, submit, submitDisconnect);
  panel_->onListenAddressUsed = [this](const std::string& address) {
    context_.settings.slave_listen_address = address;
    if (context_.settingsStorage != nullptr)
      SaveSettings(*context_.settingsStorage, context_.settings);
  };
  tabs_ = WithId(new QTabWidget, kIdTabs);
  registerTab_ =
      new RegisterTab(context_.panelConnection, context_.registerPollEngine, *panel_, poster_,
                      submit, prompt_, context_.settings, context_.settingsStorage);
  registerTab_->prepareView = [this](ConnectionSettings& settings) {
    ApplyCommunicationSettings(context_.settings, settings);
  };
  registerTab_->viewLinks = &context_.pollLinks;
  structuresTab_ = new StructuresTab(context_, *panel_, prompt_, submit);
  diagnosticsTab_ = new DiagnosticsTab(context_, prompt_);
  alarmsTab_ = new AlarmsTab(context_);
  trendTab_ = new TrendTab(context_, prompt_);
  slaveTab_ = new SlaveTab(context_, *panel_, prompt_);
  tabs_->addTab(registerTab_, "Register R/W");
  tabs_->addTab(structuresTab_, Tr("Structures", "Strukturen"));
  tabs_->addTab(diagnosticsTab_, Tr("Diagnostics", "Diagnose"));
  tabs_->addTab(alarmsTab_, Tr("Alarms", "Alarme"));
  tabs_->addTab(trendTab_, "Trend");
  tabs_->addTab(slaveTab_, "Slave");
  tabs_->setCurrentIndex(kRegisterPage);
  workspaceMenu_ = new WorkspaceMenu(this, prompt_, context_.settings, context_.settingsStorage);
  workspaceMenu_->collect = [this] { return CollectWorkspace(); };
  workspaceMenu_->apply = [this](const Workspace& workspace) { ApplyWorkspace(workspace); };
  tabs_->setCornerWidget(workspaceMenu_->button(), Qt::TopRightCorner);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 10);
  layout->setSpacing(6);
  layout->addWidget(panel_);
  layout->addWidget(tabs_, 1);

  panel_->onButtonsChanged = [this](bool write, bool read) {
    registerTab_->EnableButtons(write, read);
    slaveTab_->ShowMode();
  };
  // A serial port that structures poll is polled over the panel's connection while it holds it.
  panel_->beforeConnect = [this](const ConnectionSettings& s) {
    const std::string difference = context_.pollLinks.PanelConnecting(s);
    if (difference.empty()) return;
    registerTab_->AppendLog(
        Tr("[Poll] The connection panel takes over ", "[Poll] Der Verbindungsbereich übernimmt ") +
        QString::fromStdString(s.serialPort) +
        Tr("; the structures polled there go with its settings now: ",
           "; die dort gepollten Strukturen laufen jetzt mit dessen Einstellungen: ") +
        QString::fromStdString(difference) + ".\r\n");
  };
  panel_->afterDisconnect = [this] { context_.pollLinks.PanelDisconnected(); };
  panel_->onConnected = [this](const ConnectionSettings& s) {
    if (!s.IsMaster()) registerTab_->ShowBank();
    // The device reached is the one to offer at the next start.
    if (s.IsMaster() && s.UsesTcpLink() &&
        (s.ipAddress != context_.settings.last_host || s.port != context_.settings.last_port)) {
      context_.settings.last_host = s.ipAddress;
      context_.settings.last_port = s.port;
      if (context_.settingsStorage != nullptr) {
        SaveSettings(*context_.settingsStorage, context_.settings);
      }
    }
  };
  if (!context_.settings.last_host.empty())
    panel_->ipEdit->setText(QString::fromStdString(context_.settings.last_host));
  if (context_.settings.last_port > 0 && context_.settings.last_port <= 65535) {
    panel_->portEdit->setText(QString::number(context_.settings.last_port));
  }
  panel_->showRegisterTab = [this] { tabs_->setCurrentIndex(kRegisterPage); };
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });
  RouteButtons();

  // Before any connection can open: the listener and poll threads read the callbacks.
  InstallCallbacks();

  const StructureLoad load = LoadStructureFile(context_.structures);
  structuresTab_->RefreshStructureList();
  // Said once, here at start: a file read only in part is kept at the next save.
  if (const std::string notice = StructureLoadNotice(load); !notice.empty()) {
    prompt_.Message(this, QString::fromStdString(notice), Tr("Notice", "Hinweis"),
                    Prompt::Icon::Warning, Prompt::Buttons::Ok);
  }
  // After the structures: a workspace names the ones it selects and polls.
  workspaceMenu_->OpenLast();
}

Workspace MainWindow::CollectWorkspace() const {
  Workspace workspace;
  workspace.panel = registerTab_->PanelConfig();
  for (PollViewWidget* view : registerTab_->Views()) workspace.views.push_back(view->Config());
  workspace.openTab = tabs_->currentIndex();
  const std::string structure = structuresTab_->SelectedStructureName();
  if (!structure.empty()) workspace.structures.push_back(structure);
  // Every structure that polls, in the structure list's order.
  for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
    if (context_.structurePoll.IsPolling(s.id)) workspace.pollingStructures.push_back(s.name);
  }
  return workspace;
}

void MainWindow::ApplyWorkspace(const Workspace& workspace) {
  registerTab_->CloseAllViews();
  // New gives the block its defaults; a file saved before the block was kept leaves it be.
  if (workspace.panel) registerTab_->ApplyPanel(*workspace.panel);
  for (const PollView& view : workspace.views) {
    PollViewWidget* added = registerTab_->AddView(&view);
    if (view.polling) added->Start();
  }
  registerTab_->viewTabs->setCurrentIndex(workspace.views.empty() ? 0 : 1);
  for (const std::string& name : workspace.pollingStructures) {
    if (!structuresTab_->SelectStructureByName(name)) continue;
    if (!context_.structurePoll.IsPolling(context_.structures.SelectedStructureId)) {
      structuresTab_->StartPollOfSelected();
    }
  }
  for (const std::string& name : workspace.structures) {
    if (structuresTab_->SelectStructureByName(name)) break;
  }
  if (workspace.openTab >= 0 && workspace.openTab < tabs_->count()) {
    tabs_->setCurrentIndex(workspace.openTab);
  }
}

MainWindow::~MainWindow() {
  Shutdown();
}

void MainWindow::SubmitRequest(RequestWorker& worker, std::function<RequestResult()> work) {
  ++requestsInFlight_;
  const bool queued = worker.Submit(
      [work = std::move(work), poster = poster_] { poster->PostRequestResult(work()); });
  if (!queued) --requestsInFlight_;  // shutting down: nothing will come back
}

void MainWindow::RouteButtons() {
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
    const QVariant id = button->property(kCommandIdProperty);
    if (!id.isValid()) continue;
    connect(button, &QAbstractButton::clicked, this, [this, id = id.toInt()] { OnCommand(id); });
  }
}

void MainWindow::InstallCallbacks() {
  // Workers only post: every sink hands its report to the poster and returns.
  std::shared_ptr<EventPoster> poster = poster_;
  CoreSinks sinks;
  sinks.log = [poster](const std::string& line) { poster->PostLog(line); };
  // A structure poll's frames go to the trace only, and a text it repeats cycle after cycle
  // (the same failure) once; the detail changes come from the results (ShowStructureLog).
  sinks.pollLog = [poster, filter = pollLogFilter_](const std::string& line) {
    if (line.starts_with("[Poll] TX: ") || line.starts_with("[Poll] RX: ")) return;
    {
      std::lock_guard lock(filter->mutex);
      if (line == filter->last) return;
      filter->last = line;
    }
    poster->PostLog(line);
  };
  sinks.trace = [poster](const Modbus::TraceFrame&) { poster->PostTrace(); };
  sinks.slaveWrite = [poster](unsigned short start, const std::vector<unsigned short>& values) {
    poster->PostSlaveWrite(start, values);
  };
  sinks.alarm = [poster](const Modbus::AlarmEvent&) { poster->PostAlarm(); };
  sinks.pollResults = [poster](int32_t structureId, std::vector<Modbus::PollingResult> results) {
    poster->PostPollResults(0, std::move(results), structureId);
  };
  InstallCoreCallbacks(context_, std::move(sinks));
}

void MainWindow::ShowMqttStatus() {
  // Each change of the bridge's state comes with its log line, so this is where it is seen.
  const mqtt::Status status = context_.mqttClient.CurrentStatus();
  panel_->ShowMqttStatus(status.state == mqtt::State::Stopped
                             ? QString()
                             : QString::fromStdString(mqtt::StatusText(status)));
}

void MainWindow::OnCommand(int id) {
  switch (id) {
    case kIdTcp:
    case kIdRtu:
    case kIdRtuOverTcp:
    case kIdTls:
      panel_->SwitchFields();
      break;
    case kIdConnect:
      panel_->ConnectOrDisconnect();
      break;
    case kIdMaster:
    case kIdSlave:
      panel_->SwitchFields();
      slaveTab_->ShowMode();
      break;
    case kIdSlaveLoad:
    case kIdSlaveSave:
    case kIdSlaveDevice:
    case kIdGeneratorAdd:
    case kIdGeneratorRemove:
    case kIdFaultAdd:
    case kIdFaultRemove:
    case kIdScriptChoose:
    case kIdScriptReload:
    case kIdScriptClear:
    case kIdMapImport:
    case kIdMapExport:
    case kIdGeneratorReplace:
    case kIdFaultReplace:
      slaveTab_->OnCommand(id);
      break;
    case kIdWrite:
      registerTab_->Write();
      break;
    case kIdRead:
      registerTab_->Read();
      break;
    case kIdDeviceSend:
      registerTab_->SendDeviceRequest();
      break;
    case kIdCyclicStart:
      registerTab_->StartCyclicPoll();
      break;
    case kIdCyclicStop:
      registerTab_->StopCyclicPoll();
      break;
    case kIdTableCopy:
    case kIdTableExportCsv:
      registerTab_->OnTableCommand(id);
      break;
    case kIdStructureNew:
    case kIdStructureEdit:
    case kIdStructureDelete:
    case kIdStructureDemo:
    case kIdStructureConnect:
    case kIdStructureSave:
    case kIdStructureCancel:
    case kIdDetailNew:
    case kIdDetailDelete:
    case kIdStructPollStart:
    case kIdStructPollStartAll:
    case kIdStructPollStop:
    case kIdRecord:
    case kIdCsvExport:
    case kIdJsonExport:
      structuresTab_->OnCommand(id);
      break;
    case kIdTraceClear:
    case kIdTraceExportPcap:
      diagnosticsTab_->OnCommand(id);
      break;
    case kIdAlarmAcknowledge:
    case kIdAlarmAcknowledgeAll:
    case kIdAlarmClearList:
      alarmsTab_->OnCommand(id);
      break;
    case kIdTrendLive:
    case kIdTrendPause:
    case kIdTrendExportPng:
    case kIdTrendExportCsv:
      trendTab_->OnCommand(id);
      break;
    case kIdSettings:
      OpenSettingsDialog(this, context_, prompt_,
                         [this] { structuresTab_->RefreshStructureList(); });
      break;
    default:
      break;
  }
}

void MainWindow::OnTabChanged(int index) {
  if (index == kDiagnosticsPage) diagnosticsTab_->Refresh();
  if (index == kAlarmsPage) alarmsTab_->Refresh();
}

bool MainWindow::event(QEvent* event) {
  switch (static_cast<int>(event->type())) {
    case WM_APP_LOG:
      registerTab_->ShowLog(*static_cast<LogEvent*>(event));
      ShowMqttStatus();
      return true;
    case WM_APP_SLAVE_WRITE: {
      const auto* write = static_cast<SlaveWriteEvent*>(event);
      registerTab_->ShowSlaveWrite(write->start, write->values);
      if (tabs_->currentIndex() == kSlavePage) slaveTab_->RefreshSoon();
      return true;
    }
    case WM_APP_POLL_RESULTS: {
      const auto* poll = static_cast<PollResultsEvent*>(event);
      if (poll->source >= PollViewWidget::kSourceBase) {
        registerTab_->ShowViewResults(poll->source, poll->results);
      } else if (poll->source == 1) {
        registerTab_->ShowPollResults(poll->results);
      } else {
        for (const std::string& line : detailStates_.Update(poll->results)) {
          registerTab_->AppendLog(QString::fromStdString(line) + "\r\n");
          // A detail back to good: the next failure text is news again.
          std::lock_guard lock(pollLogFilter_->mutex);
          pollLogFilter_->last.clear();
        }
        structuresTab_->ShowPollResults(poll->structureId, poll->results);
        trendTab_->ShowPollResults(poll->structureId, poll->results);
      }
      return true;
    }
    case WM_APP_REQUEST_RESULT: {
      const auto* request = static_cast<RequestResultEvent*>(event);
      if (!registerTab_->CatchUpLog(request->logMark)) {
        // A flood of lines before it: the rest after whatever else waits, then the result.
        QCoreApplication::postEvent(this,
                                    new RequestResultEvent(request->result, request->logMark));
        return true;
      }
      if (requestsInFlight_ > 0) --requestsInFlight_;
      const RequestResult::Kind kind = request->result.kind;
      if (kind == RequestResult::Connect || kind == RequestResult::Disconnect) {
        panel_->ShowRequestResult(request->result);
      } else if (kind == RequestResult::StartStructPoll) {
        detailStates_.Reset();
        structuresTab_->ShowStartResult(request->result);
      } else {
        registerTab_->ShowRequestResult(request->result);
      }
      return true;
    }
    case WM_APP_ALARM:
      poster_->AlarmHandled();
      // Refresh brings the count up to date as well.
      if (tabs_->currentIndex() == kAlarmsPage) {
        alarmsTab_->Refresh();
      } else {
        alarmsTab_->UpdateCount();
      }
      return true;
    case WM_APP_TRACE:
      poster_->TraceHandled();
      if (tabs_->currentIndex() == kDiagnosticsPage) diagnosticsTab_->Refresh();
      return true;
    default:
      return QWidget::event(event);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void MainWindow::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  poster_->Close();
  // The views' polls and connections first: each stop wakes its own read by closing its link.
  registerTab_->StopViews();
  slaveTab_->Stop();
  worker_->DropQueued();
  // Before the Disconnect below: two at once on one connection would both join its listener.
  disconnectWorker_->Stop();
  // The panel connection goes first: a hand request or a Register-tab poll read waiting on a
  // silent device over it then fails at once instead of after its time-out (nothing is shown any
  // more). A connect in progress ends by itself, at its own time-out at the latest.
  context_.panelConnection.Disconnect();
  // Likewise a structure poll's start that still waits for its connect on the worker.
  for (const auto& link : context_.pollLinks.Links()) link->ownConnection().Disconnect();
  worker_->Stop();
  // A connect that was still under way above may have opened the connection after all.
  if (context_.panelConnection.IsConnected()) context_.panelConnection.Disconnect();
  // Only now: a stop of the cyclic poll may have been running on the worker.
  context_.registerPollEngine.Stop();
  // The structure poll; it disconnects the polling connection on the way, so that a silent
  // structure cannot hold the shutdown either.
  context_.structurePoll.StopStructPoll();
}
