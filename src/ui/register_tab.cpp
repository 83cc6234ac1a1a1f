// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/register_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

#include "engine/modbus_connection.hpp"
#include "model/value_decoding.hpp"
#include "settings/app_settings.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/event_poster.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab_fields.hpp"
#include "ui/ui_fonts.hpp"
#include "ui/value_lists.hpp"

namespace {

using namespace register_tab;

// Passed to ParseAddress so that ShowBank and ShowSlaveWrite read the start field as a holding
// register address, whatever code the read list has selected.
constexpr uint8_t kHoldingRegisters = Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters);

// A width of 0 leaves the size to the layout, any larger one is only an upper limit. The field has
// no parent yet; the layout that takes it in gives it one.
QLineEdit* Edit(const QString& text, bool digitsOnly, int width = 0) {
  auto* edit = new QLineEdit(text);
  if (digitsOnly) DigitsOnly(edit);
  if (width > 0) edit->setMaximumWidth(width);
  return edit;
}

// Read-only stops typing alone: setText from code still works, which is how ShowRegs fills the
// register fields.
QLineEdit* ReadOnlyEdit(const QString& text, int width = 0) {
  QLineEdit* edit = Edit(text, false, width);
  edit->setReadOnly(true);
  return edit;
}

// An index of -1 selects nothing, as for the notation list, which starts empty and gets its
// entries in the constructor body.
QComboBox* List(std::initializer_list<const char*> entries, int selected) {
  auto* box = new QComboBox;
  for (const char* e : entries) box->addItem(e);
  box->setCurrentIndex(selected);
  return box;
}

// Each entry carries its code byte as item data, so a code is found by value and not by its place
// in the list. A selected code that is not among the codes gives -1 from findData and leaves the
// list without a selection.
template <size_t N>
QComboBox* FunctionList(const Modbus::FunctionCode (&codes)[N], Modbus::FunctionCode selected) {
  auto* box = new QComboBox;
  for (Modbus::FunctionCode c : codes) box->addItem(Modbus::InfoOf(c).name, Modbus::CodeByte(c));
  box->setCurrentIndex(box->findData(Modbus::CodeByte(selected)));
  return box;
}

// A row of controls, each field after its label, packed to the left.
QHBoxLayout* Row(std::initializer_list<std::pair<const char*, QWidget*>> pairs) {
  auto* row = new QHBoxLayout;
  for (const auto& [label, field] : pairs) {
    if (label != nullptr) row->addWidget(new QLabel(label));
    row->addWidget(field);
    row->addSpacing(6);
  }
  // The stretch is the last item of the row. A caller that wants a widget packed with the others
  // inserts it at count() - 1; one appended with addWidget lands beyond the stretch, at the right
  // edge.
  row->addStretch();
  return row;
}

}  // namespace

// The initialisers create the controls, the body fills the lists and only then connects them, and
// the Build functions put them on their pages. The connection, engine, panel, prompt and settings
// are kept as references and have to outlive the tab and any work it still has queued.
RegisterTab::RegisterTab(ModbusConnection& connection, PollEngine& pollEngine,
                         ConnectionPanel& panel, std::shared_ptr<EventPoster> poster, Submit submit,
                         Prompt& prompt, AppSettings& settings, SettingsStorage* settingsStorage,
                         QWidget* parent)
    : QWidget(parent),
      writeFunctionBox(FunctionList(kWriteFunctions, Modbus::FunctionCode::WriteSingleRegister)),
      writeStartEdit(Edit("0", true, 70)),
      writeAsBox(new QComboBox),
      fc16OnlyBox(
          new QCheckBox(Tr("Single register via FC 16 (0x10)", "Einzelregister per FC 16 (0x10)"))),
      writeButton(WithId(new QPushButton(Tr("Write", "Schreiben")), kIdWrite)),
      readFunctionBox(FunctionList(kReadFunctions, Modbus::FunctionCode::ReadHoldingRegisters)),
      readStartEdit(Edit("0", true, 70)),
      countEdit(Edit("4", true, 50)),
      readButton(WithId(new QPushButton(Tr("Read", "Lesen")), kIdRead)),
      dataTypeBox(new QComboBox),
      byteOrderBox(new QComboBox),
      scaleEdit(Edit("1.0", false, 70)),
      offsetEdit(Edit("0.0", false, 70)),
      decodedEdit(ReadOnlyEdit("")),
      notationBox(List({}, -1)),
      dataTable(new DataTable),
      intervalEdit(Edit("1000", true, 80)),
      startButton(WithId(new QPushButton(Tr("Start", "Starten")), kIdCyclicStart)),
      stopButton(WithId(new QPushButton(Tr("Stop", "Stoppen")), kIdCyclicStop)),
      handTabs(new QTabBar),
      handPages(new QStackedWidget),
      viewTabs(new QTabWidget),
      addViewButton(new QPushButton(Tr("+ View", "+ Ansicht"))),
      closeViewButton(new QPushButton(Tr("Close view", "Ansicht schließen"))),
      scanButton(new QPushButton(Tr("Unit scan…", "Unit-Suche…"))),
      splitter(new QSplitter(Qt::Vertical)),
      deviceToggle(WithId(new QPushButton(Tr("Device…", "Gerät…")), kIdDeviceWindow)),
      deviceFunctionBox(WithId(new QComboBox, kIdDeviceFunction)),
      deviceSendButton(WithId(new QPushButton(Tr("Send", "Senden")), kIdDeviceSend)),
      deviceOutput(ReadOnlyEdit("")),
      connection_(connection),
      pollEngine_(pollEngine),
      panel_(panel),
      poster_(std::move(poster)),
      submit_(std::move(submit)),
      prompt_(prompt),
      settings_(settings),
      settingsStorage_(settingsStorage) {
  // Bound by reference, so that the arrays themselves receive the new fields; BuildReadGroup and
  // BuildWriteGroup need them further down.
  for (auto& edit : valueEdits) edit = Edit("0", false, 80);
  for (auto& edit : regEdits) edit = ReadOnlyEdit("0", 60);
  AddDataTypes(dataTypeBox);
  // The enum value serves as the list index, and DetailFromFields casts the index back, so the
  // entries have to stand in the order of the enum.
  dataTypeBox->setCurrentIndex(static_cast<int>(Modbus::DataType::UINT16));
  AddByteOrders(byteOrderBox);
  // Raw registers take index 0, which shifts the types by one: kWriteAsTypes[0] is entry 1,
  // kWriteAsTypes[1] is entry 2.
  writeAsBox->addItem(Tr("Raw registers", "Rohregister"));
  for (Modbus::DataType type : RegisterTab::kWriteAsTypes) writeAsBox->addItem(DataTypeName(type));
  notationBox->addItem(Tr("Protocol (0-based)", "Protokoll (0-basiert)"));
  notationBox->addItem(Tr("1-based", "1-basiert"));
  notationBox->addItem("Modicon");
  const AddressNotation notation = NotationFromSetting(settings_.address_notation);
  // Set before the signal is connected below, so restoring the stored notation does not run
  // SetNotation as if the user had chosen it. The table therefore gets the notation directly on
  // the next line.
  notationBox->setCurrentIndex(static_cast<int>(notation));
  dataTable->model().SetNotation(notation);
  // The format signals are not connected yet, so the table's first format has to be set by hand.
  UpdateTableFormat();
  for (QComboBox* box : {dataTypeBox, byteOrderBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateTableFormat(); });
  }
  for (QLineEdit* edit : {scaleEdit, offsetEdit}) {
    // textChanged also fires when code sets the text, unlike textEdited, so a scale or offset
    // filled in by the program reaches the table too.
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateTableFormat(); });
  }
  connect(notationBox, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetNotation(index); });

  // Write and Read stay off until EnableButtons allows them. UpdateButtons does not touch the Stop
  // button, so code that starts or stops the poll has to switch it itself.
  writeButton->setEnabled(false);
  readButton->setEnabled(false);
  stopButton->setEnabled(false);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(6, 6, 6, 6);
  page->setSpacing(4);
  // Read first: what an engineer does most. Each page's full title is its tab's tool tip.
  handTabs->addTab(Tr("Read", "Lesen"));
  handTabs->setTabToolTip(
      0, Tr("Read Registers (FC 1, 2, 3, 4, 23, 24)", "Register lesen (FC 1, 2, 3, 4, 23, 24)"));
  handTabs->addTab(Tr("Write", "Schreiben"));
  handTabs->setTabToolTip(
      1, Tr("Write (FC 5, 6, 15, 16, 21, 22)", "Schreiben (FC 5, 6, 15, 16, 21, 22)"));
  handTabs->setUsesScrollButtons(false);  // both tabs whole, always
  handTabs->setExpanding(false);
  // The pages go in the same order as the tabs, read at 0 and write at 1, because the tab's index
  // is passed straight on as the page's index.
  handPages->addWidget(BuildReadGroup());
  handPages->addWidget(BuildWriteGroup());
  handPages->setFrameShape(QFrame::StyledPanel);
  connect(handTabs, &QTabBar::currentChanged, handPages, &QStackedWidget::setCurrentIndex);
  auto* hand = new QVBoxLayout;
  hand->setSpacing(0);
  auto* handTop = new QHBoxLayout;
  handTop->addWidget(handTabs, 0, Qt::AlignBottom);
  handTop->addStretch(1);
  handTop->addWidget(BuildPollGroup());
  hand->addLayout(handTop);
  hand->addWidget(handPages);
  page->addLayout(hand);
  // The first view is the panel link's block, read by the read group and its cyclic poll.
  auto* panelView = new QWidget;
  auto* panelLayout = new QVBoxLayout(panelView);
  panelLayout->setContentsMargins(0, 2, 0, 0);
  panelLayout->addWidget(dataTable, 1);
  // Ten rows at the least, with the header and a horizontal scroll bar: the window's minimum
  // height follows from it.
  QTableView& table = *dataTable->view;
  // With a 24 pixel header, 22 pixel rows, a 14 pixel scroll bar and a 1 pixel frame this gives 24
  // + 220 + 14 + 2 = 260. eventFilter counts on these ten rows being part of the tabs' minimum
  // height.
  table.setMinimumHeight(table.horizontalHeader()->sizeHint().height() +
                         10 * table.verticalHeader()->defaultSectionSize() +
                         table.style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                         2 * table.frameWidth());
  BuildViews()->setMinimumHeight(0);
  viewTabs->addTab(panelView, Tr("1: Panel", "1: Panel"));
  // The data gets the room; the log can be dragged smaller or shut.
  splitter->addWidget(viewTabs);
  splitter->addWidget(BuildLogGroup());
  // These factors guide how a resize is shared once the handle has been dragged; until then
  // eventFilter places the handle at each resize.
  splitter->setStretchFactor(0, 4);
  splitter->setStretchFactor(1, 1);
  splitter->setCollapsible(0, false);
  splitter->setCollapsible(1, true);
  splitter->installEventFilter(this);
  // setSizes does not emit splitterMoved, so the placing done in eventFilter does not count as the
  // user's own and the automatic split goes on until a real drag.
  connect(splitter, &QSplitter::splitterMoved, this, [this] { logPlaced_ = true; });
  page->addWidget(splitter, 1);

  // The Device panel is a window of its own beside the main one: the tab at its smallest has no
  // room for it, and an engineer keeps it open while reading registers. Not modal; closing it
  // releases the button.
  auto* deviceWindow = new QDialog(this);
  deviceWindow->setWindowTitle(Tr("Device and further functions", "Gerät und weitere Funktionen"));
  auto* deviceLayout = new QVBoxLayout(deviceWindow);
  deviceLayout->addWidget(BuildDeviceGroup());
  deviceToggle->setCheckable(true);
  // The button's checked state drives the window. Closing the window emits finished, which
  // unchecks the button; the hide that follows meets a window already hidden and emits no second
  // finished, so the two do not chase each other.
  connect(deviceToggle, &QPushButton::toggled, deviceWindow, &QWidget::setVisible);
  connect(deviceWindow, &QDialog::finished, this, [this] { deviceToggle->setChecked(false); });
  // A code with fields of its own in the read or write list: its fields are the Device
  // window's, shown at once; Read or Write then sends it.
  for (QComboBox* list : {readFunctionBox, writeFunctionBox}) {
    // Choosing the entry that is already current emits nothing: a window closed in the meantime
    // stays closed until the list changes to a code with device fields again.
    connect(list, &QComboBox::currentIndexChanged, this, [this, list] {
      const auto code = SelectedFunction(list, Modbus::FunctionCode::ReadHoldingRegisters);
      if (!HasDeviceFields(code)) return;
      deviceFunctionBox->setCurrentIndex(deviceFunctionBox->findData(Modbus::CodeByte(code)));
      deviceToggle->setChecked(true);
    });
  }
}

QWidget* RegisterTab::BuildWriteGroup() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(4);
  QHBoxLayout* first =
      Row({{"FC:", writeFunctionBox}, {Tr("Start Addr.:", "Startadr.:"), writeStartEdit}});
  // Inserted before the row's closing stretch, so the label and its list follow the start address;
  // the Write button is appended after the stretch and sits at the right edge.
  first->insertWidget(first->count() - 1, new QLabel(Tr("Write as", "Schreiben als")));
  first->insertWidget(first->count() - 1, writeAsBox);
  first->addWidget(writeButton);
  layout->addLayout(first);
  QHBoxLayout* values = Row({{Tr("Value 1:", "Wert 1:"), valueEdits[0]},
                             {Tr("Value 2:", "Wert 2:"), valueEdits[1]},
                             {Tr("Value 3:", "Wert 3:"), valueEdits[2]},
                             {Tr("Value 4:", "Wert 4:"), valueEdits[3]}});
  values->insertWidget(values->count() - 1, fc16OnlyBox);
  layout->addLayout(values);
  return box;
}

QWidget* RegisterTab::BuildReadGroup() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(4);
  QHBoxLayout* first = Row({{"FC:", readFunctionBox},
                            {Tr("Start Addr.:", "Startadr.:"), readStartEdit},
                            {Tr("Count:", "Anz.:"), countEdit}});
  first->insertWidget(first->count() - 1, readButton);
  // Why the last read failed, beside the button that read.
  first->insertSpacing(first->count() - 1, 6);
  // The label's factor of 1 beats the closing stretch, whose factor is 0, so the spare width of
  // the row goes to the failure text.
  first->insertWidget(first->count() - 1, dataTable->failureLabel, 1);
  layout->addLayout(first);
  layout->addLayout(Row({{Tr("Data Type:", "Datentyp:"), dataTypeBox},
                         {"Byteorder:", byteOrderBox},
                         {"Scale:", scaleEdit},
                         {"Offset:", offsetEdit}}));
  // Built by hand and not with Row, because the decoded field is to take the spare width where Row
  // would end in a stretch.
  auto* decoded = new QHBoxLayout;
  decoded->addWidget(new QLabel(Tr("Decoded:", "Dekodiert:")));
  decoded->addWidget(decodedEdit, 1);
  decoded->addSpacing(6);
  decoded->addWidget(new QLabel(Tr("Addresses:", "Adressen:")));
  decoded->addWidget(notationBox);
  // The first four registers on the same row: the table below holds the whole block.
  for (size_t i = 0; i < regEdits.size(); ++i) {
    // A wider gap sets the group off from the address list, narrower ones keep its fields
    // together. The labels count from 1, so regEdits[0] is "Reg 1:".
    decoded->addSpacing(i == 0 ? 6 : 2);
    decoded->addWidget(new QLabel(QString("Reg %1:").arg(i + 1)));
    decoded->addWidget(regEdits[i]);
  }
  layout->addLayout(decoded);
  return box;
}

QWidget* RegisterTab::BuildPollGroup() {
  // Beside the read and write tabs, so that it serves both pages and takes no row of its own.
  auto* body = new QWidget;
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 2);
  row->addWidget(
      new QLabel(Tr("Cyclic Polling, interval (ms):", "Zyklisches Polling, Intervall (ms):")));
  row->addWidget(intervalEdit);
  row->addSpacing(6);
  row->addWidget(startButton);
  row->addWidget(stopButton);
  row->addSpacing(6);
  row->addWidget(deviceToggle);
  // The widgets were added while the row had no parent; setting the layout makes them children of
  // body.
  body->setLayout(row);
  return body;
}

QWidget* RegisterTab::BuildLogGroup() {
  QWidget* body = nullptr;
  // BoldGroupBox hands back the frame and sets body to the widget inside it, which is the one to
  // carry the layout.
  QGroupBox* box = BoldGroupBox(Tr("Protocol Log", "Protokoll"), body);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 2, 4, 4);
  // The log box exists only from here on, so AppendLog, ShowLog and CatchUpLog must not run before
  // the constructor has built this group.
  log_ = new LogBox;
  layout->addWidget(log_);
  return box;
}

// Keeps what is allowed apart from what is busy, so that a permission arriving during a request
// does not release the button of that request early.
void RegisterTab::EnableButtons(bool write, bool read) {
  writeAllowed_ = write;
  readAllowed_ = read;
  UpdateButtons();
}

// Derives the buttons from the flags afresh; call it after changing any of them. Send follows the
// read permission, and Start also waits for stopping_ to clear, so no new poll can begin while the
// old one is being ended.
void RegisterTab::UpdateButtons() {
  writeButton->setEnabled(writeAllowed_ && !writeBusy_);
  readButton->setEnabled(readAllowed_ && !readBusy_);
  deviceSendButton->setEnabled(readAllowed_ && !deviceBusy_);
  startButton->setEnabled(readAllowed_ && !stopping_ && !pollEngine_.IsRunning());
}

// The caller sets its busy flag first: the buttons are brought up to date before the work is
// handed over, so a second click finds them off. The work runs on the request worker and must
// leave the widgets alone, handing its outcome back as a RequestResult.
void RegisterTab::Run(std::function<RequestResult()> work) {
  UpdateButtons();
  submit_(std::move(work));
}

// A read outranks a write when both are under way. With neither, the connection status returns,
// unless the panel is busy and has a status of its own to show.
void RegisterTab::ShowIdleStatus() {
  if (readBusy_) {
    panel_.SetStatus(Tr("Reading…", "Lese…"));
  } else if (writeBusy_) {
    panel_.SetStatus(Tr("Writing…", "Schreibe…"));
  } else if (!panel_.busy()) {
    panel_.ShowConnectionStatus();
  }
}

void RegisterTab::ClearValueFields() {
  decodedEdit->clear();
  for (QLineEdit* edit : regEdits) edit->clear();
}

// Fields without a text are blanked and surplus texts ignored: two texts fill Reg 1 and Reg 2 and
// empty Reg 3 and Reg 4, so no old value stays beside new ones.
void RegisterTab::ShowRegs(const std::vector<QString>& texts) {
  for (size_t i = 0; i < regEdits.size(); ++i) {
    regEdits[i]->setText(i < texts.size() ? texts[i] : QString());
  }
}

// Shows the connection's own register bank in the Reg fields, from the start address on. The parse
// result is not checked, so an unreadable start shows the bank from address 0, whereas
// ShowSlaveWrite then leaves the fields as they are.
void RegisterTab::ShowBank() {
  uint16_t a = 0;
  std::string error;
  ParseAddress(readStartEdit->text().toStdString(), Notation(), kHoldingRegisters, a,
               error);  // 0 when it fails
  const std::vector<uint16_t> regs = connection_.bank().GetHoldingRegisters(a, regEdits.size());
  std::vector<QString> texts;
  for (uint16_t v : regs) texts.push_back(Num(v));
  ShowRegs(texts);
  decodedEdit->clear();  // a value decoded from a device earlier is not the bank's
}

// Lines still waiting in the poster go in first, so that they stand before a text that came after
// them.
void RegisterTab::AppendLog(const QString& text) {
  log_->Append(poster_->TakePendingLog());
  log_->Append(text);
}

// Appends the lines in chunks until none are left or the time slice is used up, then reposts the
// event for the rest, so that a flood of log lines cannot keep the UI thread from input and
// painting. The clock is read after a chunk, so each call tries at least one.
void RegisterTab::ShowLog(LogEvent& event) {
  QElapsedTimer slice;
  slice.start();
  bool more = true;
  bool held = false;
  while (more) {
    log_->Append(poster_->TakeLogLines(event, kLogChunkLines, more, held));
    // Held behind a result: after it, which is queued or being caught up in slices.
    if (more && (held || slice.elapsed() >= kLogSliceMs)) {
      poster_->RepostLog(event);
      return;
    }
  }
}

// Brings the log up to mark, for a result that has to appear after its own lines. False means that
// the slice ran out with lines left and the caller has to come back; true means that the lines up
// to mark are in, even if the last chunk overran the slice.
bool RegisterTab::CatchUpLog(uint64_t mark) {
  QElapsedTimer slice;
  slice.start();
  bool more = true;
  while (more) {
    log_->Append(poster_->TakeLogLinesUpTo(mark, kLogChunkLines, more));
    if (more && slice.elapsed() >= kLogSliceMs) return false;
  }
  return true;
}

// A count of 0 becomes 4, the field's initial value, so a request never asks for nothing; 10 stays
// 10.
uint16_t RegisterTab::Count() const {
  const uint16_t n = Field16(countEdit);
  return n == 0 ? 4 : n;
}

// A field that yields 0 counts as 1.0, that is, no scaling. DetailFromFields takes the offset's 0
// as it stands, since that is a valid offset.
double RegisterTab::Scale() const {
  const double scale = DoubleOrZero(*scaleEdit);
  return scale == 0 ? 1.0 : scale;
}

// Gathers the format fields into one description. The list indexes are cast straight to the enums,
// so both lists need a selection and the enums' order.
Modbus::ModbusDetail RegisterTab::DetailFromFields(uint16_t count) const {
  Modbus::ModbusDetail d;
  d.dataType = static_cast<Modbus::DataType>(dataTypeBox->currentIndex());
  d.byteOrder = static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex());
  d.arraySize = count;
  d.scale = Scale();
  d.offset = DoubleOrZero(*offsetEdit);
  return d;
}

void RegisterTab::StopCyclicPoll() {
  // A repeated call, or one without a running poll, does nothing, so only one stop is queued at a
  // time.
  if (stopping_ || !pollEngine_.IsRunning()) return;
  // Stop waits for the cycle's read, which a silent device holds for its time-out: that wait
  // belongs on the request worker, not here.
  stopping_ = true;
  stopButton->setEnabled(false);
  UpdateButtons();
  // Captures the engine and not the tab, so the worker touches no widget. stopping_ stays set
  // here; the StopPoll result is what tells the UI thread that the engine has stopped.
  Run([&engine = pollEngine_] {
    engine.Stop();
    RequestResult r;
    r.kind = RequestResult::StopPoll;
    r.ok = true;
    return r;
  });
}

// Mirrors registers written from outside into the Reg fields they fall on; fields the write does
// not cover keep their text.
void RegisterTab::ShowSlaveWrite(uint16_t start, const std::vector<uint16_t>& values) {
  uint16_t a = 0;
  std::string error;
  // A start field that does not parse in its notation mirrors nothing.
  if (!ParseAddress(readStartEdit->text().toStdString(), Notation(), kHoldingRegisters, a, error))
    return;
  for (size_t i = 0; i < values.size(); ++i) {
    // Taken modulo 65536 like the bank's addresses, so a write that wraps past 65535 mirrors too.
    const auto k = static_cast<uint16_t>(start + i - a);
    // One unsigned test covers both ends. With the fields starting at 10 and four values written
    // from 8, k runs 65534, 65535, 0, 1: the first two are skipped, the third goes to Reg 1 and
    // the fourth to Reg 2.
    if (k < regEdits.size()) regEdits[k]->setText(Num(values[i]));
  }
}

// Returns false throughout, so the splitter still handles its own resize. setSizes moves only the
// parts inside, not the splitter itself, so it does not bring the filter back here.
bool RegisterTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched != splitter || event->type() != QEvent::Resize || logPlaced_) return false;
  // Until the engineer drags the handle: the data first gets thirty rows, the log what is left
  // beyond them, and at the least its two lines.
  const int total = splitter->height() - splitter->handleWidth();
  const int logLeast = splitter->widget(1)->minimumSizeHint().height();
  // The tabs' minimum already holds ten rows of the table, so twenty more make the thirty.
  const int dataWanted = viewTabs->minimumSizeHint().height() +
                         20 * dataTable->view->verticalHeader()->defaultSectionSize();
  // With 900 pixels in total and 700 wanted for the data, the log gets 200. With 700 in total
  // nothing is left over, so the log keeps its least, say 80, and the data gets 620.
  const int log = std::max(logLeast, total - dataWanted);
  // In a splitter shorter than the log's least height the difference would be negative; the data
  // is then given 0.
  splitter->setSizes({std::max(0, total - log), log});
  return false;
}
