// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/slave_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/unit_list.hpp"
#include "model/typed_write.hpp"
#include "settings/app_settings.hpp"
#include "sim/rule_text.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/local_time.hpp"
#include "ui/prompt.hpp"
#include "ui/slave_device_dialog.hpp"

using sim::Table;

namespace {

// Period of the timer that calls Refresh, so values changed by a master, a generator or a script
// show up about four times a second. Ticks that find the tab hidden do nothing.
constexpr int kRefreshMs = 250;
// AppendRequests drops the oldest lines beyond this number, so a long session does not grow the
// list without end.
constexpr int kRequestsKept = 200;
// The function code whose Modicon digit names each table in the Address column.
constexpr uint8_t kTableCodes[] = {Modbus::CodeByte(Modbus::FunctionCode::ReadCoils),
                                   Modbus::CodeByte(Modbus::FunctionCode::ReadDiscreteInputs),
                                   Modbus::CodeByte(Modbus::FunctionCode::ReadInputRegisters),
                                   Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters)};

// One line that asks for no width: a longer text ends in "…" and is its own tool tip.
class ShortLabel : public QLabel {
 public:
  // A width of 0 lets the layout shrink the label below its text, so a long status line cannot
  // widen the window. The height still comes from QLabel.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
  // The full text stays in the label and is shortened while painting, so widening the window
  // brings more of it back without another call here.
  void SetLine(const QString& text) {
    setText(text);
    setToolTip(text);
  }

 protected:
  // Replaces QLabel's own painting, which would cut a long text off without the ellipsis. The text
  // is measured against the present width at each paint, so a resize needs no further handling.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
};

// Makes a number field that carries its command id. The field does not enforce a range: readers
// such as ShownUnit and Refresh clamp what they take from it.
QLineEdit* Digits(const QString& text, int id, int width) {
  auto* edit = WithId(DigitsOnly(new QLineEdit(text)), id);
  edit->setMaximumWidth(width);
  return edit;
}

// An editor page that scrolls rather than asking the window for height.
QWidget* Scrolling(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidget(content);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

// Frames are read with the 7-byte Modbus TCP header in front, so index 7 is the function code and,
// in an exception response, index 8 the exception code. A response ending in 01 83 02 gives
// "Exception 2". The size checks keep short frames from being read past their end; without a
// function code the line shows "?". An injected fault is named ahead of any exception.
QString RequestLine(const Modbus::TraceFrame& t) {
  const int fc = t.request.size() >= 8 ? t.request[7] : -1;
  QString result;
  if (!t.injectedFault.empty()) {
    result = QString(Tr("Injected: ", "Injiziert: ")) + QString::fromStdString(t.injectedFault);
  } else if (t.isException && t.response.size() >= 9) {
    result = QString("Exception %1").arg(t.response[8]);
  } else {
    result = "OK";
  }
  // Each arg() call fills the lowest markers still open, so the order of the calls is what puts
  // port, unit and function in place. Passing two strings in one call replaces both in a single
  // pass, so a percent sign in the first is not taken for a marker. The timestamp goes from
  // microseconds to milliseconds.
  return QString("%1  %2:%3  Unit %4  %5  %6")
      .arg(LocalTimeOfDay(t.timestampUs / 1000, true), QString::fromStdString(t.ipAddress))
      .arg(t.port)
      .arg(t.unitId)
      .arg(fc < 0 ? QString("?") : QString(FunctionCodeName(fc)), result);
}

}  // namespace

// The runner and the script get functions that look a bank up by unit, not the banks themselves.
// These functions hold a reference to the context's connection, so the context must outlive the
// tab. The body fills and wires the controls first and loads the last simulation near the end,
// because loading writes into those controls.
SlaveTab::SlaveTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt, QWidget* parent)
    : QWidget(parent),
      modeHint(new ShortLabel),
      unitEdit(Digits("1", kIdSlaveUnit, 50)),
      tableBox(WithId(new QComboBox, kIdSlaveTable)),
      startEdit(Digits("0", kIdSlaveStart, 70)),
      countEdit(Digits("20", kIdSlaveCount, 60)),
      loadButton(WithId(new QPushButton(Tr("Load…", "Laden…")), kIdSlaveLoad)),
      saveButton(WithId(new QPushButton(Tr("Save…", "Speichern…")), kIdSlaveSave)),
      deviceButton(WithId(new QPushButton(Tr("Device…", "Gerät…")), kIdSlaveDevice)),
      dataTable(new DataTable),
      requestList(WithId(new QListWidget, kIdSlaveRequests)),
      generatorList(new QListWidget),
      generatorKind(new QComboBox),
      generatorParameters(new QLineEdit),
      generatorAdd(WithId(new QPushButton(Tr("Add", "Hinzufügen")), kIdGeneratorAdd)),
      generatorRemove(WithId(new QPushButton(Tr("Remove", "Entfernen")), kIdGeneratorRemove)),
      faultList(new QListWidget),
      faultKind(new QComboBox),
      faultParameters(new QLineEdit),
      faultAdd(WithId(new QPushButton(Tr("Add", "Hinzufügen")), kIdFaultAdd)),
      faultRemove(WithId(new QPushButton(Tr("Remove", "Entfernen")), kIdFaultRemove)),
      allowEdit(WithId(new QLineEdit, kIdAllowList)),
      readOnlyBox(WithId(new QCheckBox(Tr("Read-only: every write is answered with exception 1",
                                          "Schreibgeschützt: jedes Schreiben wird mit Ausnahme 1 "
                                          "beantwortet")),
                         kIdReadOnly)),
      gatewayBox(WithId(new QComboBox, kIdGatewayException)),
      generatorReplace(WithId(new QPushButton(Tr("Replace", "Ersetzen")), kIdGeneratorReplace)),
      faultReplace(WithId(new QPushButton(Tr("Replace", "Ersetzen")), kIdFaultReplace)),
      tickEdit(Digits("100", kIdGeneratorTick, 60)),
      scriptEdit(WithId(new QLineEdit, kIdScriptPath)),
      scriptChoose(WithId(new QPushButton(Tr("Choose…", "Wählen…")), kIdScriptChoose)),
      scriptReload(WithId(new QPushButton(Tr("Reload", "Neu laden")), kIdScriptReload)),
      scriptClear(WithId(new QPushButton(Tr("No script", "Kein Skript")), kIdScriptClear)),
      scriptStatus(new ShortLabel),
      mapImport(WithId(new QPushButton(Tr("Import map…", "Map importieren…")), kIdMapImport)),
      mapExport(WithId(new QPushButton(Tr("Export map…", "Map exportieren…")), kIdMapExport)),
      context_(context),
      panel_(panel),
      prompt_(prompt),
      runner_(std::make_unique<sim::SimulationRunner>(
          [&connection = context.panelConnection](uint8_t unit) -> RegisterBank& {
            // Looked up at each call, so a change of the main unit in LoadSimulation takes effect
            // without building the runner again.
            return connection.bank(unit);
          })),
      script_(std::make_unique<sim::SlaveScript>(
          [&connection = context.panelConnection](uint8_t unit) -> RegisterBank& {
            return connection.bank(unit);
          },
          // The connection's log reaches the window from any thread.
          [&connection = context.panelConnection](const std::string& line) {
            // Tested when a line is logged and not when the script is created, so the callback may
            // be set after this tab exists.
            if (connection.logCallback) connection.logCallback(line);
          },
          sim::SimulationRunner::SteadyMillis)),
      timer_(new QTimer(this)) {
  // The two hooks work as a pair: the runner calls RunTimers for the script, and the script wakes
  // the runner when its timers change, so that a new timer need not wait for a wake-up planned
  // before it existed.
  script_->timersChanged = [this] { runner_->Wake(); };
  runner_->SetTimerHook([this] { return script_->RunTimers(); });
  // The index of an entry is cast to Table and back throughout this class and also selects from
  // kTableCodes, so the order here must follow the enum's values.
  for (Table t :
       {Table::COILS, Table::DISCRETE_INPUTS, Table::INPUT_REGISTERS, Table::HOLDING_REGISTERS}) {
    tableBox->addItem(sim::TableName(t));
  }
  tableBox->setCurrentIndex(static_cast<int>(Table::HOLDING_REGISTERS));
  dataTable->model().SetNotation(NotationFromSetting(context_.settings.address_notation));
  // An edit in the table comes back through EditValue, whose result tells the model whether the
  // text was accepted.
  dataTable->model().editValue = [this](int row, const QString& text) {
    return EditValue(row, text);
  };

  auto* choose = new QHBoxLayout;
  choose->addWidget(new QLabel("Unit-ID:"));
  choose->addWidget(unitEdit);
  choose->addWidget(tableBox);
  choose->addWidget(new QLabel("Start:"));
  choose->addWidget(startEdit);
  choose->addWidget(new QLabel(Tr("Count:", "Anzahl:")));
  choose->addWidget(countEdit);
  choose->addStretch();
  choose->addWidget(deviceButton);
  choose->addWidget(loadButton);
  choose->addWidget(saveButton);

  auto* inner = new QTabWidget;
  inner->addTab(requestList, Tr("Requests served", "Bediente Anfragen"));
  inner->addTab(Scrolling(BuildGeneratorEditor()), Tr("Generators", "Generatoren"));
  inner->addTab(Scrolling(BuildFaultEditor()), Tr("Faults", "Fehler"));
  inner->addTab(Scrolling(BuildBehaviourEditor()), Tr("Script, map", "Skript, Map"));
  inner->addTab(Scrolling(BuildAccessEditor()), Tr("Access", "Zugang"));
  // The connection panel calls this to fetch the Access page's choices into its settings. A list
  // of masters that cannot be parsed returns false with the reason in error, before the read-only
  // flag and the gateway exception are copied.
  panel_.slaveAccess = [this](ConnectionSettings& s, std::string& error) {
    if (!ParseAllowList(allowEdit->text().toStdString(), s.allowList, error)) return false;
    s.readOnly = readOnlyBox->isChecked();
    s.gatewayException = static_cast<uint8_t>(gatewayBox->currentData().toInt());
    return true;
  };

  auto* split = new QSplitter(Qt::Vertical);
  split->setChildrenCollapsible(false);
  split->addWidget(dataTable);
  split->addWidget(inner);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);
  layout->addWidget(modeHint);
  layout->addLayout(choose);
  layout->addWidget(dataTable->failureLabel);
  layout->addWidget(split, 1);

  // Leaving the field or pressing Enter shows the new block at once instead of at the next timer
  // tick.
  for (QLineEdit* edit : {unitEdit, startEdit, countEdit}) {
    connect(edit, &QLineEdit::editingFinished, this, [this] { Refresh(); });
  }
  connect(tableBox, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  // A hidden tab skips the work; showEvent catches up when it is shown again.
  connect(timer_, &QTimer::timeout, this, [this] {
    if (isVisible()) Refresh();
  });
  timer_->start(kRefreshMs);

  // The path comes from the settings, so it is not stored again, and quiet keeps a message box
  // from opening while the window is still being built.
  if (!context_.settings.last_simulation.empty()) {
    LoadSimulation(context_.settings.last_simulation, false, true);
  }
  ShowMode();
  ShowRules();
}

SlaveTab::~SlaveTab() {
  // Stops the runner while the script its timer hook calls still exists; leaving this to member
  // destruction would make it depend on the order of the members.
  Stop();
}

QWidget* SlaveTab::BuildGeneratorEditor() {
  // Relies on the kinds being numbered from 0 without gaps and on REPLAY being the last. The
  // entry's index is cast back to the kind below, so a kind added after REPLAY would be missing
  // from the box until this bound is moved.
  for (int k = 0; k <= static_cast<int>(sim::Generator::Kind::REPLAY); ++k) {
    generatorKind->addItem(
        QString::fromStdString(sim::GeneratorKindName(static_cast<sim::Generator::Kind>(k))));
  }
  // Choosing a kind overwrites the parameter line with that kind's template for the unit now
  // shown, including anything typed there.
  const auto fill = [this] {
    generatorParameters->setText(QString::fromStdString(sim::GeneratorTemplate(
        static_cast<sim::Generator::Kind>(generatorKind->currentIndex()), ShownUnit())));
  };
  connect(generatorKind, &QComboBox::currentIndexChanged, this, fill);
  // Called by hand for the first kind, because the box took its first index before the signal was
  // connected.
  fill();
  auto* page = new QWidget;
  auto* row = new QHBoxLayout;
  row->addWidget(generatorKind);
  row->addWidget(generatorParameters, 1);
  row->addWidget(generatorAdd);
  row->addWidget(generatorReplace);
  row->addWidget(generatorRemove);
  auto* tick = new QHBoxLayout;
  auto* tickHint =
      new QLabel(Tr("Tick (ms, 10–1000): every generator writes its value once per tick",
                    "Takt (ms, 10–1000): jeder Generator schreibt seinen Wert einmal je Takt"));
  tickHint->setWordWrap(true);
  tick->addWidget(tickEdit);
  tick->addWidget(tickHint, 1);
  // Writes the tick actually used back into the field, so an entry outside the range is seen
  // corrected. A running runner is started again to take the new tick; a stopped one stays
  // stopped.
  connect(tickEdit, &QLineEdit::editingFinished, this, [this] {
    tickEdit->setText(QString::number(TickMs()));
    if (runner_->Running()) runner_->Start(TickMs());
  });
  // Copies the chosen rule's text into the editor line, ready to be changed and put back with
  // Replace. The row is -1 when nothing is selected, and there is no item to read then.
  connect(generatorList, &QListWidget::currentRowChanged, this, [this](int r) {
    if (r >= 0) generatorParameters->setText(generatorList->item(r)->text());
  });
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(row);
  layout->addLayout(tick);
  layout->addWidget(generatorList, 1);
  return page;
}

QWidget* SlaveTab::BuildAccessEditor() {
  auto* page = new QWidget;
  allowEdit->setPlaceholderText(Tr("every master", "alle Master"));
  auto* hint =
      new QLabel(Tr("Allowed masters, addresses or networks such as 192.168.10.0/24, ::1 "
                    "(others are closed at once; empty lets in every master):",
                    "Zugelassene Master, Adressen oder Netze wie 192.168.10.0/24, ::1 "
                    "(andere werden sofort getrennt; leer lässt alle Master zu):"));
  hint->setWordWrap(true);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(hint);
  layout->addWidget(allowEdit);
  layout->addWidget(readOnlyBox);
  // The entry's data is the exception code itself, with 0 for no answer. Saving and connecting
  // read this data and loading searches for it, so entries may be reordered but their data must
  // stay.
  gatewayBox->addItem(Tr("Units not served: no answer", "Nicht bediente Units: keine Antwort"), 0);
  gatewayBox->addItem(Tr("Units not served: exception 10 (gateway path unavailable)",
                         "Nicht bediente Units: Ausnahme 10 (Gateway-Pfad nicht verfügbar)"),
                      10);
  gatewayBox->addItem(Tr("Units not served: exception 11 (gateway target failed to respond)",
                         "Nicht bediente Units: Ausnahme 11 (Gateway-Ziel antwortet nicht)"),
                      11);
  // Without this the longest entry would set the width of the page; now room for 12 characters is
  // enough.
  gatewayBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  gatewayBox->setMinimumContentsLength(12);
  gatewayBox->setToolTip(
      Tr("Over TCP and RTU over TCP; on a serial line a unit not served "
         "stays silent. Taken at Connect.",
         "Über TCP und RTU über TCP; auf einer seriellen Leitung bleibt eine "
         "nicht bediente Unit still. Gilt ab Verbinden."));
  layout->addWidget(gatewayBox);
  layout->addStretch();
  return page;
}

QWidget* SlaveTab::BuildFaultEditor() {
  // As with the generator kinds, index and enum value must agree, and WRONG_TID must remain the
  // last kind.
  for (int k = 0; k <= static_cast<int>(FaultRule::Kind::WRONG_TID); ++k) {
    faultKind->addItem(QString::fromStdString(FaultKindName(static_cast<FaultRule::Kind>(k))));
  }
  const auto fill = [this] {
    faultParameters->setText(QString::fromStdString(
        sim::FaultTemplate(static_cast<FaultRule::Kind>(faultKind->currentIndex()), ShownUnit())));
  };
  connect(faultKind, &QComboBox::currentIndexChanged, this, fill);
  fill();
  auto* page = new QWidget;
  auto* row = new QHBoxLayout;
  row->addWidget(faultKind);
  row->addWidget(faultParameters, 1);
  row->addWidget(faultAdd);
  row->addWidget(faultReplace);
  row->addWidget(faultRemove);
  connect(faultList, &QListWidget::currentRowChanged, this, [this](int r) {
    if (r >= 0) faultParameters->setText(faultList->item(r)->text());
  });
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(row);
  layout->addWidget(faultList, 1);
  return page;
}

// Halts the generators and the script's timers along with the periodic display. The destructor
// calls this too, so it has to bear being called a second time.
void SlaveTab::Stop() {
  runner_->Stop();
  timer_->stop();
}

// The mode may have been changed in the connection panel and the timer has skipped its refreshes
// while the tab was hidden, so both are brought up to date here.
void SlaveTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowMode();
  Refresh();
}

// Brings the field into 1 to 255 without rewriting its text: 0 counts as unit 1 and 300 as unit
// 255. Every use of the shown unit goes through here, so display, edits and new rules agree on it.
uint8_t SlaveTab::ShownUnit() const {
  return static_cast<uint8_t>(std::clamp<int64_t>(IntegerOrZero(*unitEdit), 1, 255));
}

// Shares the line with ShowMode, so a message stays until the next report or until ShowMode writes
// the mode again. The cast holds because the constructor creates modeHint as a ShortLabel.
void SlaveTab::Report(const QString& text) {
  static_cast<ShortLabel*>(modeHint)->SetLine(text);
}

// Master mode is tested first because the connection may be open then as well, and its units are
// not being served by this simulator.
void SlaveTab::ShowMode() {
  QString text;
  if (panel_.MasterChosen()) {
    text =
        Tr("The simulator serves in slave mode: choose \"Slave\" in the connection panel and "
           "connect. The values, generators and faults below are kept meanwhile.",
           "Der Simulator arbeitet im Slave-Modus: im Verbindungsbereich „Slave“ wählen und "
           "verbinden. Werte, Generatoren und Fehler unten bleiben so lange erhalten.");
  } else if (context_.panelConnection.IsConnected()) {
    text = QString(Tr("Serving units ", "Bedient Units ")) +
           QString::fromStdString(FormatUnitList(context_.panelConnection.ServedUnits()));
  } else {
    text = Tr("Slave mode: Connect serves the units of the Slave-ID field, e.g. 1,2,10-12.",
              "Slave-Modus: Verbinden bedient die Units des Slave-ID-Felds, z. B. 1,2,10-12.");
  }
  static_cast<ShortLabel*>(modeHint)->SetLine(text);
}

void SlaveTab::Refresh() {
  // A box without a selection has index -1, which would be an invalid table; it counts as the
  // first table instead.
  const auto table = static_cast<Table>(std::max(0, tableBox->currentIndex()));
  const bool bits = table == Table::COILS || table == Table::DISCRETE_INPUTS;
  const auto start = static_cast<uint16_t>(IntegerOrZero(*startEdit));
  // The upper bounds are what one Modbus read may ask for: 2000 bits or 125 registers. A count of
  // 500 shows 500 coils but 125 holding registers, and 0 shows one row.
  const size_t count =
      static_cast<size_t>(std::clamp<int64_t>(IntegerOrZero(*countEdit), 1, bits ? 2000 : 125));
  RegisterBank& bank = context_.panelConnection.bank(ShownUnit());
  SyncRows(ShownUnit(), table);
  std::vector<uint16_t> values;
  if (bits) {
    const std::vector<bool> b =
        table == Table::COILS ? bank.GetCoils(start, count) : bank.GetDiscreteInputs(start, count);
    // Bits become 0 or 1 in the same vector type as registers, so the model takes both kinds
    // through one call.
    values.assign(b.begin(), b.end());
  } else {
    values = table == Table::INPUT_REGISTERS ? bank.GetInputRegisters(start, count)
                                             : bank.GetHoldingRegisters(start, count);
  }
  dataTable->model().ShowBlock(start, kTableCodes[static_cast<int>(table)], bits,
                               std::move(values));
  dataTable->Refresh();
  AppendRequests();
  ShowScriptStatus();
}

// Gathers several requests into one refresh: ten calls before the event loop runs again cause one
// Refresh. The flag is cleared before refreshing, so a request made during the refresh schedules
// another. Since the tab is the timer's context object, the call is dropped if the tab is
// destroyed first. The flag has no lock, so call this on the window's thread.
void SlaveTab::RefreshSoon() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    Refresh();
  });
}

// Writes one edited row straight into the shown unit's bank, whether or not a slave is connected.
// Rejected text is explained in the hint line and returns false with the bank unchanged. The
// address follows from the row: with a block starting at 100, row 3 is address 103.
bool SlaveTab::EditValue(int row, const QString& text) {
  DataTableModel& model = dataTable->model();
  const auto table = static_cast<Table>(std::max(0, tableBox->currentIndex()));
  const auto address = static_cast<uint16_t>(model.start() + row);
  RegisterBank& bank = context_.panelConnection.bank(ShownUnit());
  if (model.bits()) {
    const QString t = text.trimmed().toUpper();
    // Case and surrounding blanks do not matter, so " on " sets the bit. Text in neither list,
    // such as "yes" or an empty cell, is refused rather than taken as OFF.
    const bool on = t == "1" || t == "ON" || t == "TRUE";
    if (!on && t != "0" && t != "OFF" && t != "FALSE") {
      Report(Tr("A bit is ON or OFF (1 or 0).", "Ein Bit ist ON oder OFF (1 oder 0)."));
      return false;
    }
    table == Table::COILS ? bank.SetCoils(address, {on}) : bank.SetDiscreteInputs(address, {on});
  } else {
    // The text is encoded in the type and word order the row is displayed in. A type wider than 16
    // bits yields several registers, so the edit also overwrites the addresses following this row.
    const DataTableModel::RowFormat format = model.FormatOf(row);
    std::vector<uint16_t> registers;
    std::string error;
    if (!EncodeTypedValue(text.toStdString(), format.type, format.order, 1, 0, registers, error)) {
      Report(QString::fromStdString(error));
      return false;
    }
    table == Table::INPUT_REGISTERS ? bank.SetInputRegisters(address, registers)
                                    : bank.SetHoldingRegisters(address, registers);
  }
  // Reads the block back from the bank, so the table shows what was stored and neighbouring rows
  // touched by a wide value change with it.
  Refresh();
  return true;
}

// Reads what the trace log gained since cursor_ and moves the cursor on. Frames from the master
// side are passed over but still consumed, so they are not looked at again. A cleared log empties
// the list before the newer frames are added.
void SlaveTab::AppendRequests() {
  TraceUpdate update = context_.traceLog.ReadSince(cursor_);
  cursor_ = update.cursor;
  if (update.cleared) requestList->clear();
  for (const Modbus::TraceFrame& t : update.appended) {
    if (t.isSlave) requestList->addItem(RequestLine(t));
  }
  while (requestList->count() > kRequestsKept) delete requestList->takeItem(0);
  if (!update.appended.empty()) requestList->scrollToBottom();
}

// Rebuilds both lists from the runner and the connection, which hold the actual rules. A list row
// therefore equals the rule's index, which RemoveSelected depends on; call this after each change
// to the rules.
void SlaveTab::ShowRules() {
  // The lines chosen stay chosen, without their text going into the editors again.
  const QSignalBlocker generatorsQuiet(generatorList);
  const QSignalBlocker faultsQuiet(faultList);
  // Taken before clear(), which resets the current row to -1.
  const int generatorRow = generatorList->currentRow();
  const int faultRow = faultList->currentRow();
  generatorList->clear();
  for (const sim::Generator& g : runner_->Generators()) {
    generatorList->addItem(QString::fromStdString(sim::GeneratorText(g)));
  }
  faultList->clear();
  for (const FaultRule& f : context_.panelConnection.faults().Rules()) {
    faultList->addItem(QString::fromStdString(sim::FaultText(f)));
  }
  // A row that no longer exists is not selected again: after removing the last of three rules, row
  // 2 is beyond the two left and nothing is chosen.
  if (generatorRow < generatorList->count()) generatorList->setCurrentRow(generatorRow);
  if (faultRow < faultList->count()) faultList->setCurrentRow(faultRow);
}

// Parses the editor line, loads the samples a replay needs and only then touches the runner, so an
// error leaves the present generators running unchanged. Success also starts the runner; there is
// no separate start button.
void SlaveTab::AddGenerator() {
  sim::Generator g;
  std::string error;
  if (!sim::ParseGeneratorText(generatorParameters->text().toStdString(), ShownUnit(), g, error)) {
    Report(QString::fromStdString(error));
    return;
  }
  // A file named relative to the simulation last loaded or saved is looked for beside it.
  if (g.kind == sim::Generator::Kind::REPLAY &&
      !sim::LoadReplaySamples(g, PathFromUtf8(context_.settings.last_simulation).parent_path(),
                              error)) {
    Report(QString::fromStdString(error));
    return;
  }
  // Works on a copy and hands the complete list back, so the runner gets the old and the new
  // generators in one step.
  std::vector<sim::Generator> all = runner_->Generators();
  all.push_back(g);
  runner_->SetGenerators(std::move(all));
  runner_->Start(TickMs());
  ShowRules();
}

// Fault rules belong to the connection and not to the runner, so adding one starts nothing.
void SlaveTab::AddFault() {
  FaultRule f;
  std::string error;
  if (!sim::ParseFaultText(faultParameters->text().toStdString(), ShownUnit(), f, error)) {
    Report(QString::fromStdString(error));
    return;
  }
  std::vector<FaultRule> all = context_.panelConnection.faults().Rules();
  all.push_back(f);
  context_.panelConnection.faults().SetRules(std::move(all));
  ShowRules();
}

// The flag picks the list and the rules behind it: true for generators, false for faults. Nothing
// happens without a selection.
void SlaveTab::RemoveSelected(bool generators) {
  QListWidget* list = generators ? generatorList : faultList;
  const int row = list->currentRow();
  if (row < 0) return;
  if (generators) {
    std::vector<sim::Generator> all = runner_->Generators();
    // The rules may have become fewer since the list was last built, and erasing beyond the end
    // would be undefined behaviour.
    if (row < static_cast<int>(all.size())) all.erase(all.begin() + row);
    runner_->SetGenerators(std::move(all));
  } else {
    std::vector<FaultRule> all = context_.panelConnection.faults().Rules();
    if (row < static_cast<int>(all.size())) all.erase(all.begin() + row);
    context_.panelConnection.faults().SetRules(std::move(all));
  }
  ShowRules();
}

// The file is read into a separate Simulation and its units are checked before anything is
// applied, so both failures leave the tab, the banks and the rules as they were. With quiet,
// errors go to the hint line instead of a message box; with remember, the path becomes the one
// loaded at the next start.
bool SlaveTab::LoadSimulation(const std::string& path, bool remember, bool quiet) {
  sim::Simulation s;
  std::string error;
  if (!sim::LoadSimulationFile(path, s, error)) {
    if (quiet) {
      Report(QString::fromStdString(error));
    } else {
      prompt_.Message(this, QString::fromStdString(error),
                      Tr("Load failed", "Laden fehlgeschlagen"), Prompt::Icon::Warning,
                      Prompt::Buttons::Ok);
    }
    return false;
  }
  // A file naming units 1 and 2 is refused while the slave serves 1, 2 and 3. A file that names no
  // units skips both checks and leaves the unit fields alone.
  ModbusConnection& connection = context_.panelConnection;
  // A running slave keeps the units it serves: a file for other units is refused as a whole
  // rather than loaded with its units dropped.
  if (!s.units.empty() && connection.IsConnected() && s.units != connection.ServedUnits()) {
    const QString why = QString(Tr("The simulation file is for units ",
                                   "Die Simulationsdatei ist für die Units ")) +
                        QString::fromStdString(FormatUnitList(s.units)) +
                        Tr("; the slave serves units ", "; der Slave bedient die Units ") +
                        QString::fromStdString(FormatUnitList(connection.ServedUnits())) +
                        Tr(". Disconnect to load it.", ". Zum Laden erst trennen.");
    if (quiet) {
      Report(why);
    } else {
      prompt_.Message(this, why, Tr("Load failed", "Laden fehlgeschlagen"), Prompt::Icon::Warning,
                      Prompt::Buttons::Ok);
    }
    return false;
  }
  if (!s.units.empty() && !connection.IsConnected()) {
    // The next Connect serves the file's units, the first of them from the main bank.
    connection.SetMainUnit(s.units.front());
    panel_.slaveIdEdit->setText(QString::fromStdString(FormatUnitList(s.units)));
    unitEdit->setText(QString::number(s.units.front()));
  }
  // The fields are filled before the runner is started further down, since TickMs() takes the tick
  // from its field.
  allowEdit->setText(QString::fromStdString(AllowListText(s.allowList)));
  readOnlyBox->setChecked(s.readOnly);
  // An exception code without an entry makes findData return -1, which falls back to the first
  // entry, no answer.
  gatewayBox->setCurrentIndex(std::max(0, gatewayBox->findData(s.gatewayException)));
  tickEdit->setText(QString::number(s.tickMs));
  // Must come after SetMainUnit above, which decides the unit the main bank stands for; otherwise
  // the first unit's values could land in another bank.
  sim::ApplyValues(s, connection);
  connection.faults().SetRules(s.faults);
  runner_->SetGenerators(s.generators);
  rows_ = s.rows;
  rowsUnit_ = -1;  // the data table takes the file's display types at the refresh below
  const std::filesystem::path scriptPath = sim::ScriptPath(PathFromUtf8(path), s);
  // Called even when the file names no script, so that the script of the simulation loaded before
  // does not go on acting on the new values.
  LoadScript(scriptPath.empty() ? std::string() : PathToUtf8(scriptPath));
  // Tested after LoadScript, so a script that failed to load does not start the runner by itself.
  if (!s.generators.empty() || script_->Loaded()) runner_->Start(TickMs());
  ShowRules();
  Refresh();
  // An unchanged path saves writing the settings again. Without a storage the path is kept for
  // this session alone.
  if (remember && context_.settings.last_simulation != path) {
    context_.settings.last_simulation = path;
    if (context_.settingsStorage != nullptr)
      SaveSettings(*context_.settingsStorage, context_.settings);
  }
  return true;
}

bool SlaveTab::SaveSimulation(const std::string& path) {
  ModbusConnection& connection = context_.panelConnection;
  sim::Simulation s;
  std::string error;
  // A serving slave is saved with the units it serves, even if the field was edited since.
  // Otherwise the field decides: "1,2,10-12" becomes 1, 2, 10, 11 and 12. If it holds no valid
  // list, the panel's single unit is used, with 1 as the least.
  if (connection.IsConnected() && !panel_.MasterChosen()) {
    s.units = connection.ServedUnits();
  } else if (!panel_.IsUnitList() ||
             !ParseUnitList(panel_.slaveIdEdit->text().toStdString(), s.units, error)) {
    s.units = {static_cast<uint8_t>(std::max<int>(1, panel_.UnitId()))};
  }
  // Adds the unit on display to the units whose contents are captured, so values entered for it
  // are not lost. The set drops duplicates and sorts: with units 1 and 2 and unit 5 shown, banks
  // 1, 2 and 5 are saved while s.units stays 1 and 2.
  std::set<uint8_t> banks(s.units.begin(), s.units.end());
  banks.insert(ShownUnit());
  const std::vector<uint8_t> bankUnits(banks.begin(), banks.end());
  s.values = sim::CaptureValues(connection, bankUnits);
  s.devices = sim::CaptureDevices(connection, bankUnits);
  s.generators = runner_->Generators();
  s.faults = connection.faults().Rules();
  s.rows = Rows();
  s.gatewayException = static_cast<uint8_t>(gatewayBox->currentData().toInt());
  s.tickMs = TickMs();
  if (!scriptEdit->text().trimmed().isEmpty()) {
    // Beside the simulation file it is kept by its name alone, so the two move together.
    const std::filesystem::path script = PathFromUtf8(scriptEdit->text().trimmed().toStdString());
    const std::filesystem::path folder = PathFromUtf8(path).parent_path();
    // For a simulation saved as plant.tsim in folder a, a script pump.lua in a is stored as
    // "pump.lua", while one in folder b keeps its whole path. Folders are compared as written, so
    // two spellings of the same folder count as different.
    s.script = script.parent_path() == folder ? PathToUtf8(script.filename()) : PathToUtf8(script);
  }
  if (!sim::SaveSimulationFile(path, s, error)) {
    prompt_.Message(this, QString::fromStdString(error),
                    Tr("Save failed", "Speichern fehlgeschlagen"), Prompt::Icon::Warning,
                    Prompt::Buttons::Ok);
    return false;
  }
  // Set after the file was written, so a failed save keeps the former path for the next start and
  // for finding replay files.
  context_.settings.last_simulation = path;
  if (context_.settingsStorage != nullptr)
    SaveSettings(*context_.settingsStorage, context_.settings);
  Report(QString(Tr("Saved: ", "Gespeichert: ")) + QString::fromStdString(path));
  return true;
}

// Entry point for the tab's buttons by command id. An empty path from a file prompt means no file
// was chosen and changes nothing; ids not listed here are ignored.
void SlaveTab::OnCommand(int id) {
  const std::vector<Prompt::FileFilter> filters{
      {Tr("Tessivo simulation (*.tsim)", "Tessivo-Simulation (*.tsim)"), "*.tsim"}};
  switch (id) {
    case kIdSlaveLoad: {
      const QString path = prompt_.OpenFileName(this, filters);
      if (!path.isEmpty()) LoadSimulation(path.toStdString(), true, false);
      break;
    }
    case kIdSlaveSave: {
      const QString path = prompt_.SaveFileName(this, filters, "tsim");
      if (!path.isEmpty()) SaveSimulation(path.toStdString());
      break;
    }
    case kIdSlaveDevice:
      // The dialog works on the shown unit's bank and returns true after OK wrote the device
      // there, so a cancelled dialog reports nothing.
      if (EditSlaveDevice(context_.panelConnection.bank(ShownUnit()), ShownUnit(), prompt_, this)) {
        Report(QString(Tr("Device of unit %1 set.", "Gerät der Unit %1 eingestellt."))
                   .arg(ShownUnit()));
      }
      break;
    case kIdGeneratorAdd:
      AddGenerator();
      break;
    case kIdGeneratorRemove:
      RemoveSelected(true);
      break;
    case kIdFaultAdd:
      AddFault();
      break;
    case kIdFaultRemove:
      RemoveSelected(false);
      break;
    case kIdGeneratorReplace:
      ReplaceSelected(true);
      break;
    case kIdFaultReplace:
      ReplaceSelected(false);
      break;
    case kIdScriptChoose: {
      const QString path =
          prompt_.OpenFileName(this, {{Tr("Lua script (*.lua)", "Lua-Skript (*.lua)"), "*.lua"}});
      if (!path.isEmpty()) {
        LoadScript(path.toStdString());
        // A script may live by its timers alone, and these run from the runner's hook, so the
        // runner is started even without generators.
        if (script_->Loaded()) runner_->Start(TickMs());
      }
      break;
    }
    case kIdScriptReload:
      // Takes the path from the field and not from the script last loaded, so a path typed by hand
      // is loaded with this button.
      LoadScript(scriptEdit->text().trimmed().toStdString());
      if (script_->Loaded()) runner_->Start(TickMs());
      break;
    case kIdScriptClear:
      // The runner is not stopped here, so generators go on writing their values.
      LoadScript({});
      break;
    case kIdMapImport:
      ImportMap();
      break;
    case kIdMapExport:
      ExportMap();
      break;
    default:
      break;
  }
}
