// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/structures_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "model/demo_structure.hpp"
#include "model/structure_file.hpp"
#include "model/structure_validation.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/detail_dialog.hpp"
#include "ui/edit_fields.hpp"
#include "ui/live_value_delegate.hpp"
#include "ui/prompt.hpp"
#include "ui/serial_ports.hpp"
#include "ui/structure_lists.hpp"

namespace {

// Runs the page on which structures and their details are listed, edited, stored and polled.
// OnCommand dispatches commands by widget id, while selection and double click are connected in
// the constructor. The editing handlers change the records in context_.structures, write the file
// through SaveFile and then bring the lists in line with the store. Two ids steer them:
// SelectedStructureId in the store names the structure whose details are shown, and
// editedStructureId_ names the record that Save overwrites, with 0 for none.
QPushButton* Button(const QString& text, int id) {
  return WithId(new QPushButton(text), id);
}

QLineEdit* Edit(int id, const QString& text, bool digitsOnly = false) {
  auto* edit = WithId(new QLineEdit(text), id);
  if (digitsOnly) DigitsOnly(edit);
  return edit;
}

// The group's layout: the list, and right of it its buttons from the top, in rows of `perRow`
// (two for the structure list's five, so that they ask for less height than a column would).
void ListBesideButtons(QGroupBox* box, QTableWidget* list,
                       std::initializer_list<QPushButton*> buttons, int perRow = 1) {
  auto* layout = new QHBoxLayout(box);
  layout->addWidget(list, 1);
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  int index = 0;
  for (QPushButton* b : buttons) {
    // Fills row by row: with two per row, index 3 lands in row 1, column 1.
    grid->addWidget(b, index / perRow, index % perRow);
    ++index;
  }
  // The first row below the buttons takes the spare height and so keeps them at the top. Rounding
  // up finds it: six buttons in twos give (6 + 1) / 2 = 3, two buttons in one column give 2.
  grid->setRowStretch((index + perRow - 1) / perRow, 1);
  layout->addLayout(grid);
}

// The delegate is made a child of the table because a view does not take ownership of its
// delegates.
QTableWidget* LiveTable() {
  auto* table = WithId(new QTableWidget(0, StructuresTab::kLiveColumnCount), kIdLiveValues);
  // The order of the labels has to agree with the kLive column constants of StructuresTab, which
  // pick the stretching column and the one with the delegate.
  table->setHorizontalHeaderLabels({"Name", Tr("Value", "Wert"), Tr("Unit", "Einheit"), "Status",
                                    Tr("Time", "Zeit"), Tr("Structure", "Struktur")});
  SetUpReportList(*table, {{160, nullptr},
                           {170, nullptr},
                           {60, Tr("Unit", "Einheit")},
                           {150, nullptr},
                           {80, "00:00:00"},
                           {120, nullptr}});
  // The failure texts are the longest: Status takes what the window gives beyond the rest.
  table->horizontalHeader()->setSectionResizeMode(StructuresTab::kLiveStatus, QHeaderView::Stretch);
  // LED details show a lamp, GAUGE details a bar between their alarm limits.
  table->setItemDelegateForColumn(StructuresTab::kLiveValue, new LiveValueDelegate(table));
  return table;
}

// The difference matters to setCurrentText: an editable box takes any text, the others only a text
// in their list and otherwise keep their current choice.
QComboBox* Choices(int id, const QStringList& items, bool editable = false) {
  auto* box = WithId(new QComboBox, id);
  box->setEditable(editable);
  box->addItems(items);
  return box;
}

QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

std::string Utf8(const QLineEdit* edit) {
  return edit->text().toStdString();
}

}  // namespace

// The controls are created without a parent and get one when the Build methods put them into the
// layouts of their group boxes. Both record lists are still empty at the end; RefreshStructureList
// fills the structures from the store.
StructuresTab::StructuresTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt,
                             Submit submit, QWidget* parent)
    : QWidget(parent),
      structureList(ReportList(kIdStructureList, {"Name", Tr("Address", "Adresse"), "Unit-ID",
                                                  "Details", Tr("Polling", "Polling")})),
      newButton(Button(Tr("New", "Neu"), kIdStructureNew)),
      editButton(Button(Tr("Edit", "Bearb."), kIdStructureEdit)),
      deleteButton(Button(Tr("Delete", "Löschen"), kIdStructureDelete)),
      demoButton(Button("Demo", kIdStructureDemo)),
      connButton(Button(Tr("Conn.", "Verb."), kIdStructureConnect)),
      nameEdit(Edit(kIdStructureName, "")),
      ipEdit(Edit(kIdStructureIp, "192.168.1.1")),
      portEdit(Edit(kIdStructurePort, "502", true)),
      unitIdEdit(Edit(kIdStructureUnitId, "1", true)),
      descriptionEdit(Edit(kIdStructureDescription, "")),
      rtuOverTcpBox(
          WithId(new QCheckBox(Tr("RTU over TCP", "RTU über TCP")), kIdStructureRtuOverTcp)),
      tlsBox(WithId(new QCheckBox("TLS"), kIdStructureTls)),
      serialPortBox(Choices(kIdStructureSerialPort, {}, true)),
      baudEdit(Edit(kIdStructureBaud, "9600", true)),
      parityBox(Choices(kIdStructureParity, {"N", "E", "O"})),
      dataBitsBox(Choices(kIdStructureDataBits, {"8", "7"})),
      stopBitsBox(Choices(kIdStructureStopBits, {"1", "2"})),
      structureIntervalEdit(Edit(kIdStructureInterval, "", true)),
      saveButton(Button(Tr("Save", "Speichern"), kIdStructureSave)),
      cancelButton(Button(Tr("Cancel", "Abbrechen"), kIdStructureCancel)),
      detailList(ReportList(
          kIdDetailList, {"Name", Tr("Data Type", "Datentyp"), Tr("Reg. Address", "Register-Adr."),
                          Tr("Function Code", "Funktionscode"), Tr("Unit", "Einheit")})),
      detailNewButton(Button(Tr("New", "Neu"), kIdDetailNew)),
      detailDeleteButton(Button(Tr("Del", "Entf"), kIdDetailDelete)),
      intervalEdit(Edit(kIdStructPollInterval, "1000", true)),
      startButton(Button(Tr("Start", "Starten"), kIdStructPollStart)),
      stopButton(Button(Tr("Stop", "Stoppen"), kIdStructPollStop)),
      startAllButton(Button(Tr("Start all", "Alle starten"), kIdStructPollStartAll)),
      recordButton(Button(Tr("Record", "Aufzeichnen"), kIdRecord)),
      csvExportButton(Button("CSV-Export", kIdCsvExport)),
      jsonExportButton(Button("JSON-Export", kIdJsonExport)),
      liveValues(LiveTable()),
      context_(context),
      panel_(panel),
      prompt_(prompt),
      submit_(std::move(submit)) {
  stopButton->setEnabled(false);
  // The first entry, empty, is TCP; then the ports present and the names always accepted.
  serialPortBox->addItem(QString());
  for (const SerialPortChoice& port : SerialPortChoices()) {
    serialPortBox->addItem(QString::fromStdString(port.name));
  }
  serialPortBox->setToolTip(
      Tr("Empty: Modbus TCP to IP and port. A serial port: Modbus RTU on that line.",
         "Leer: Modbus TCP zu IP und Port. Ein serieller Port: Modbus RTU auf dieser Leitung."));
  // Taken from the interval field as it stands now, so the empty field shows 1000 at first.
  structureIntervalEdit->setPlaceholderText(intervalEdit->text());
  structureIntervalEdit->setToolTip(
      Tr("This structure's poll interval in ms; empty: the interval field's.",
         "Poll-Intervall dieser Struktur in ms; leer: das des Intervallfelds."));

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 8, 8, 8);
  page->setSpacing(4);
  // The three lists share what a taller window gives; the rows of fields keep their height.
  page->addWidget(BuildStructureGroup(), 1);
  page->addWidget(BuildEditGroup());
  page->addWidget(BuildDetailGroup(), 2);
  page->addWidget(BuildPollGroup());
  page->addWidget(BuildLiveGroup(), 2);
  // Comes after the groups were added: findChildren sees a box only once the page is its parent,
  // and each Build method has given its box a layout by then.
  for (QGroupBox* box : findChildren<QGroupBox*>()) box->layout()->setContentsMargins(8, 4, 8, 6);

  // The signal also comes when code changes the selection or clears it, so the handler has to cope
  // with no selected row.
  connect(structureList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnStructureSelected(); });
  connect(detailList, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { OnDetailDoubleClicked(row); });
}

QWidget* StructuresTab::BuildStructureGroup() {
  auto* box = new QGroupBox(Tr("Modbus Structures", "Modbus-Strukturen"));
  structureList->setColumnWidth(0, 200);
  structureList->setColumnWidth(1, 170);
  structureList->setColumnWidth(2, 70);
  structureList->setMinimumHeight(80);
  ListBesideButtons(box, structureList,
                    {newButton, editButton, deleteButton, demoButton, connButton, startAllButton},
                    2);
  return box;
}

QWidget* StructuresTab::BuildEditGroup() {
  auto* box = new QGroupBox(Tr("Edit Structure", "Struktur bearbeiten"));
  auto* grid = new QGridLayout(box);
  grid->setVerticalSpacing(4);
  portEdit->setMaximumWidth(70);
  unitIdEdit->setMaximumWidth(70);
  // The buddy ties a label to its field, which also lets assistive tools name the field.
  const auto label = [](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
  };
  grid->addWidget(label("Name:", nameEdit), 0, 0);
  grid->addWidget(nameEdit, 0, 1);
  grid->addWidget(label("IP:", ipEdit), 0, 2);
  grid->addWidget(ipEdit, 0, 3);
  grid->addWidget(label("Port:", portEdit), 0, 4);
  grid->addWidget(portEdit, 0, 5);
  grid->addWidget(label("Unit-ID:", unitIdEdit), 1, 0);
  grid->addWidget(unitIdEdit, 1, 1, Qt::AlignLeft);
  grid->addWidget(label(Tr("Descr.:", "Beschr.:"), descriptionEdit), 1, 2);
  grid->addWidget(descriptionEdit, 1, 3);
  auto* framing = new QHBoxLayout;
  framing->setSpacing(6);
  framing->addWidget(rtuOverTcpBox);
  framing->addWidget(tlsBox);
  tlsBox->setToolTip(Tr("Modbus/TCP Security (port 802) with the certificates of the settings",
                        "Modbus/TCP Security (Port 802) mit den Zertifikaten der Einstellungen"));
  // Spans columns 4 and 5, so the two boxes sit below the port's label and field together.
  grid->addLayout(framing, 1, 4, 1, 2);
  // The serial line of an RTU device, and the structure's own interval.
  auto* serial = new QHBoxLayout;
  serial->setSpacing(4);
  baudEdit->setMaximumWidth(70);
  structureIntervalEdit->setMaximumWidth(60);
  serial->addWidget(serialPortBox, 1);
  serial->addWidget(label("Baud:", baudEdit));
  serial->addWidget(baudEdit);
  serial->addWidget(parityBox);
  serial->addWidget(dataBitsBox);
  serial->addWidget(stopBitsBox);
  serial->addWidget(label(Tr("Interval:", "Intervall:"), structureIntervalEdit));
  serial->addWidget(structureIntervalEdit);
  grid->addWidget(label(Tr("Serial:", "Seriell:"), serialPortBox), 2, 0);
  // Spans columns 1 to 6, up to and including the one that holds the buttons in the row above.
  grid->addLayout(serial, 2, 1, 1, 6);
  // Save and Cancel end the second row: two rows ask for less height than three.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  buttons->addWidget(saveButton);
  buttons->addWidget(cancelButton);
  grid->addLayout(buttons, 1, 6);
  // Columns 1 and 3 share the extra width: name and unit id in the one, IP and description in the
  // other.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return box;
}

QWidget* StructuresTab::BuildDetailGroup() {
  auto* box =
      new QGroupBox(Tr("Details of selected Structure", "Details der ausgewählten Struktur"));
  detailList->setColumnWidth(0, 150);
  detailList->setColumnWidth(1, 80);
  detailList->setColumnWidth(2, 95);
  detailList->setColumnWidth(3, 190);
  detailList->setMinimumHeight(70);
  ListBesideButtons(box, detailList, {detailNewButton, detailDeleteButton});
  return box;
}

QWidget* StructuresTab::BuildPollGroup() {
  auto* box = new QGroupBox(Tr("Polling / Recording", "Polling / Aufzeichnung"));
  auto* row = new QHBoxLayout(box);
  intervalEdit->setMaximumWidth(70);
  // Wide enough for its text while recording, so that the row does not grow when it changes.
  const QString idle = recordButton->text();
  recordButton->setText(Tr("Stop recording", "Aufzeichnung stoppen"));
  recordButton->setMinimumWidth(recordButton->sizeHint().width());
  recordButton->setText(idle);
  row->addWidget(new QLabel(Tr("Interval (ms):", "Intervall (ms):")));
  row->addWidget(intervalEdit);
  for (QPushButton* b :
       {startButton, stopButton, recordButton, csvExportButton, jsonExportButton}) {
    row->addWidget(b);
  }
  row->addStretch();
  return box;
}

QWidget* StructuresTab::BuildLiveGroup() {
  auto* box = new QGroupBox(Tr("Live Values", "Live-Werte"));
  auto* layout = new QVBoxLayout(box);
  // A bar that is always there keeps the stretched Status column from changing its width once the
  // rows no longer fit.
  liveValues->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  liveValues->setMinimumHeight(70);
  layout->addWidget(liveValues);
  return box;
}

// An id that belongs to none of these commands is ignored, so the caller need not sort them out
// first.
void StructuresTab::OnCommand(int id) {
  switch (id) {
    case kIdStructureNew:
      NewStructure();
      break;
    case kIdStructureEdit:
      EditStructure();
      break;
    case kIdStructureDelete:
      DeleteStructure();
      break;
    case kIdStructureDemo:
      AddDemo();
      break;
    case kIdStructureConnect:
      ConnectToStructure();
      break;
    case kIdStructureSave:
      SaveStructure();
      break;
    case kIdStructureCancel:
      // Only the link to the edited record is dropped; the fields keep their text.
      editedStructureId_ = 0;
      break;
    case kIdDetailNew:
      NewDetail();
      break;
    case kIdDetailDelete:
      DeleteDetail();
      break;
    case kIdStructPollStart:
      StartPoll();
      break;
    case kIdStructPollStop:
      StopPoll();
      break;
    case kIdStructPollStartAll:
      StartAll();
      break;

    case kIdRecord:
      ToggleRecording();
      break;
    case kIdCsvExport:
      ExportCsv();
      break;
    case kIdJsonExport:
      ExportJson();
      break;
    default:
      break;
  }
}

// Rebuilds the rows in store order, which UpdateDetailCount relies on. The detail list is left
// empty, so a caller that wants details in view has to call RefreshDetailList afterwards.
void StructuresTab::RefreshStructureList() {
  // This fires OnStructureSelected, which finds no selected row and returns, so
  // SelectedStructureId survives the rebuild.
  structureList->clearSelection();
  structureList->setRowCount(0);
  for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
    AddListRow(structureList, s.id, StructureCells(s));
  }
  detailList->setRowCount(0);
  // Comes last because the rows have just been made anew, with no cell yet in the Polling column.
  ShowPolling();
}

void StructuresTab::RefreshDetailList(int32_t structureId) {
  // Emptied before the lookup, so an id of 0 or of a removed structure leaves an empty list and
  // not the details of another one.
  detailList->setRowCount(0);
  const Modbus::ModbusStructure* s = context_.structures.FindStructure(structureId);
  if (s == nullptr) return;
  for (const Modbus::ModbusDetail& d : s->details) {
    AddListRow(detailList, d.id, DetailCells(d));
  }
}

// Changes one cell instead of rebuilding the list, which would lose the selection. The row number
// doubles as the index into the store, so both the row's id and the record's id at that index are
// compared; where the two orders differ, the row is skipped.
void StructuresTab::UpdateDetailCount(int32_t structureId) {
  const auto& structures = context_.structures.structures();
  for (int row = 0; row < structureList->rowCount(); ++row) {
    const auto index = static_cast<size_t>(row);
    if (ListRowId(structureList, row) != structureId || index >= structures.size()) continue;
    if (structures[index].id != structureId) continue;
    structureList->item(row, 3)->setText(QString::number(structures[index].details.size()));
  }
}

// The result is empty when the selected id is 0 or no longer in the store.
std::string StructuresTab::SelectedStructureName() const {
  for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
    if (s.id == context_.structures.SelectedStructureId) return s.name;
  }
  return {};
}

// Walks the rows from the top, so of several structures with the same name the first one listed is
// chosen. False means that no listed structure has the name, and the selection is then unchanged.
bool StructuresTab::SelectStructureByName(const std::string& name) {
  const auto& structures = context_.structures.structures();
  for (int row = 0; row < structureList->rowCount(); ++row) {
    const int32_t id = ListRowId(structureList, row);
    for (const Modbus::ModbusStructure& s : structures) {
      if (s.id != id || s.name != name) continue;
      structureList->selectRow(row);
      // Set here as well as in OnStructureSelected: selecting a row that is already selected sends
      // no signal, and the id and the details could then belong to another structure.
      context_.structures.SelectedStructureId = id;
      RefreshDetailList(id);
      return true;
    }
  }
  return false;
}

bool StructuresTab::IsPolling() const {
  return !context_.structurePoll.PollingIds().empty();
}

void StructuresTab::OnStructureSelected() {
  const int row = FirstSelectedRow(structureList);
  // A cleared selection keeps the last SelectedStructureId, so that id can be set while no row is
  // marked.
  if (row < 0) return;
  context_.structures.SelectedStructureId = ListRowId(structureList, row);
  RefreshDetailList(context_.structures.SelectedStructureId);
  ShowPolling();
}

void StructuresTab::OnDetailDoubleClicked(int row) {
  const int32_t structureId = context_.structures.SelectedStructureId;
  // An id of 0 means that no structure is selected.
  if (row < 0 || structureId == 0) return;
  const Modbus::ModbusStructure* s = context_.structures.FindStructure(structureId);
  if (s == nullptr) return;
  const int32_t detailId = ListRowId(detailList, row);
  for (const Modbus::ModbusDetail& d : s->details) {
    if (d.id != detailId) continue;
    // A copy: the dialog runs an event loop, and the store's records may move meanwhile.
    const Modbus::ModbusDetail copy = d;
    OpenDetailDialog(&copy);
    // Leaves at once: after the dialog, s and the loop's reference may no longer point to valid
    // records.
    return;
  }
}

// A failure has already been shown when this returns false. The change stays in the store either
// way, so callers can go on to refresh their lists.
bool StructuresTab::SaveFile() {
  std::string reason;
  if (SaveStructureFile(context_.structures, &reason)) return true;
  ReportSaveFailure(reason);
  return false;
}

void StructuresTab::ReportSaveFailure(const std::string& reason) {
  prompt_.Message(window(),
                  QString(Tr("The structure file could not be saved.",
                             "Die Strukturdatei konnte nicht gespeichert werden.")) +
                      "\n" + Text(reason),
                  Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
}

void StructuresTab::Notice(const QString& text, const QString& title) {
  prompt_.Message(window(), text, title, Prompt::Icon::None, Prompt::Buttons::Ok);
}

// Puts the fields back to the values the constructor gives them; the two sets of defaults have to
// be changed together. With both ids at 0, the next Save adds a record, and NewDetail asks for a
// structure until one is selected or saved.
void StructuresTab::NewStructure() {
  editedStructureId_ = 0;
  context_.structures.SelectedStructureId = 0;
  nameEdit->clear();
  ipEdit->setText("192.168.1.1");
  portEdit->setText("502");
  unitIdEdit->setText("1");
  descriptionEdit->clear();
  rtuOverTcpBox->setChecked(false);
  tlsBox->setChecked(false);
  // The empty entry stands for TCP, so a new structure starts without a serial line.
  serialPortBox->setCurrentText(QString());
  baudEdit->setText("9600");
  parityBox->setCurrentText("N");
  dataBitsBox->setCurrentText("8");
  stopBitsBox->setCurrentText("1");
  structureIntervalEdit->clear();
}

// Loads the selected record into the fields and remembers its id, which turns the next Save into
// an update. The store is not changed until then, apart from the selected id.
void StructuresTab::EditStructure() {
  const int row = FirstSelectedRow(structureList);
  if (row < 0) return;
  const Modbus::ModbusStructure* s =
      context_.structures.FindStructure(ListRowId(structureList, row));
  if (s == nullptr) return;
  editedStructureId_ = s->id;
  context_.structures.SelectedStructureId = s->id;
  nameEdit->setText(Text(s->name));
  ipEdit->setText(Text(s->ip));
  portEdit->setText(QString::number(s->port));
  unitIdEdit->setText(QString::number(s->unitId));
  descriptionEdit->setText(Text(s->description));
  rtuOverTcpBox->setChecked(s->rtuOverTcp);
  tlsBox->setChecked(s->tls);
  // This box is editable, so a stored port that this computer does not have is still shown and
  // survives a Save.
  serialPortBox->setCurrentText(Text(s->serialPort));
  baudEdit->setText(QString::number(s->baudRate));
  parityBox->setCurrentText(QString(QChar(s->parity)));
  dataBitsBox->setCurrentText(QString::number(s->dataBits));
  stopBitsBox->setCurrentText(QString::number(s->stopBits));
  // A stored 0 means that the structure has no interval of its own. It is shown as an empty field,
  // which SaveStructure turns back into 0; 500 is shown as "500".
  structureIntervalEdit->setText(s->pollIntervalMs != 0 ? QString::number(s->pollIntervalMs)
                                                        : QString());
}

void StructuresTab::DeleteStructure() {
  const int row = FirstSelectedRow(structureList);
  if (row < 0) return;
  // Any answer other than Yes leaves the structure alone.
  if (prompt_.Message(window(), Tr("Delete structure?", "Struktur löschen?"),
                      Tr("Confirm", "Bestätigen"), Prompt::Icon::Question,
                      Prompt::Buttons::YesNo) != Prompt::Answer::Yes) {
    return;
  }
  context_.structures.RemoveStructure(ListRowId(structureList, row));
  SaveFile();
  RefreshStructureList();
}

void StructuresTab::AddDemo() {
  std::string reason;
  if (!AddDemoStructure(context_.structures, &reason)) ReportSaveFailure(reason);
  // Rebuilt whether or not the demo could be saved, so the list shows what the store holds now.
  RefreshStructureList();
  // The selection is unchanged, so its details stay in view.
  RefreshDetailList(context_.structures.SelectedStructureId);
}

void StructuresTab::ConnectToStructure() {
  const int row = FirstSelectedRow(structureList);
  if (row < 0) return;
  const Modbus::ModbusStructure* s =
      context_.structures.FindStructure(ListRowId(structureList, row));
  if (s == nullptr) return;
  // A copy, so that the panel works on a record that cannot move or vanish if the store changes
  // during the call.
  const Modbus::ModbusStructure copy = *s;
  panel_.TakeOverStructure(copy);
}

// Checks name, IP and port before it touches the store, so a rejected input leaves the record, the
// edit mode and the fields as they are. After that the record is put together in s, handed to the
// store and written to the file.
void StructuresTab::SaveStructure() {
  const StructureValidation check = ValidateStructure(Utf8(nameEdit), Utf8(ipEdit), Utf8(portEdit));
  if (!check.ok()) {
    prompt_.Message(window(), Text(check.message), ValidationErrorTitle(), Prompt::Icon::Warning,
                    Prompt::Buttons::Ok);
    // An error that belongs to neither name nor IP sends the focus to the port.
    QLineEdit* field = check.field == StructureField::Name ? nameEdit
                       : check.field == StructureField::Ip ? ipEdit
                                                           : portEdit;
    field->setFocus();
    return;
  }
  StructureStore& store = context_.structures;
  Modbus::ModbusStructure s;
  // An edit keeps what the group does not show (details, block-read limits).
  if (editMode()) {
    // Starting from the stored record is what carries its details over; a fresh s would replace
    // them with none.
    if (const Modbus::ModbusStructure* old = store.FindStructure(editedStructureId_)) s = *old;
  }
  s.name = Utf8(nameEdit);
  s.ip = Utf8(ipEdit);
  s.description = Utf8(descriptionEdit);
  s.port = check.port;
  s.unitId = UnitIdFromText(Utf8(unitIdEdit));
  s.rtuOverTcp = rtuOverTcpBox->isChecked();
  s.tls = tlsBox->isChecked();
  s.serialPort = serialPortBox->currentText().trimmed().toStdString();
  // toUInt yields 0 for an empty text and for a number that does not fit, so both become 9600,
  // while "19200" is kept.
  const uint32_t baud = baudEdit->text().toUInt();
  s.baudRate = baud > 0 ? baud : 9600;
  // front() needs a text that is not empty. The box is not editable and has N, E and O as its
  // entries, so one of them is always chosen.
  s.parity = parityBox->currentText().toStdString().front();
  s.dataBits = static_cast<uint8_t>(dataBitsBox->currentText().toUInt());
  s.stopBits = static_cast<uint8_t>(stopBitsBox->currentText().toUInt());
  const QString interval = structureIntervalEdit->text().trimmed();
  // Zero is stored for an empty field and means that the interval of the poll group applies.
  s.pollIntervalMs = interval.isEmpty() ? 0 : PollIntervalFromText(interval.toStdString());

  if (editMode()) {
    s.id = editedStructureId_;
    store.UpdateStructure(s);
  } else {
    store.AddStructure(s);
    // s.id is read only after AddStructure has had the record, and selecting it makes the new
    // structure the one that NewDetail adds to.
    store.SelectedStructureId = s.id;
  }
  SaveFile();
  // Ends the edit, so that another Save does not overwrite the same record.
  editedStructureId_ = 0;
  RefreshStructureList();
  // Has to follow RefreshStructureList, which empties the detail list.
  RefreshDetailList(store.SelectedStructureId);
}

// Goes by the stored id and not by the marked row, so it also works right after a Save, when the
// rebuilt list has no row selected.
void StructuresTab::NewDetail() {
  if (context_.structures.SelectedStructureId == 0) {
    Notice(Tr("Please select a structure first.", "Bitte zuerst eine Struktur auswählen."),
           Tr("Notice", "Hinweis"));
    return;
  }
  OpenDetailDialog(nullptr);
}

// Serves new and existing details: null opens an empty one to be added, a pointer opens a copy to
// be updated. Nothing is stored unless the dialog was accepted.
void StructuresTab::OpenDetailDialog(const Modbus::ModbusDetail* detail) {
  // The dialog runs an event loop, in which a second command or double click can arrive; the flag
  // turns it away.
  if (detailDialogOpen_) return;
  detailDialogOpen_ = true;
  // Taken before the dialog runs, so the result goes to the structure it was opened for even if
  // the selection changes meanwhile.
  const int32_t structureId = context_.structures.SelectedStructureId;
  DetailDialog dialog(detail ? *detail : Modbus::ModbusDetail{}, detail != nullptr, prompt_,
                      window());
  prompt_.RunDialog(dialog);
  // Cleared before the accepted test, since a cancelled dialog would otherwise block every later
  // one.
  detailDialogOpen_ = false;
  window()->activateWindow();
  window()->raise();
  if (!dialog.accepted()) return;

  Modbus::ModbusDetail result = dialog.detail();
  StructureStore& store = context_.structures;
  if (detail != nullptr) {
    store.UpdateDetail(structureId, result);
  } else if (store.AddDetail(structureId, result)) {
    UpdateDetailCount(structureId);
  }
  SaveFile();
  RefreshDetailList(structureId);
}

// Needs a marked row in both lists, because the structure's id is read from its row and not from
// SelectedStructureId.
void StructuresTab::DeleteDetail() {
  const int structureRow = FirstSelectedRow(structureList);
  const int detailRow = FirstSelectedRow(detailList);
  if (structureRow < 0 || detailRow < 0) return;
  if (prompt_.Message(window(), Tr("Delete detail?", "Detail löschen?"),
                      Tr("Confirm", "Bestätigen"), Prompt::Icon::Question,
                      Prompt::Buttons::YesNo) != Prompt::Answer::Yes) {
    return;
  }
  const int32_t structureId = ListRowId(structureList, structureRow);
  context_.structures.RemoveDetail(structureId, ListRowId(detailList, detailRow));
  SaveFile();
  // Only the count cell is changed, so the structure stays selected and the next detail can be
  // deleted without choosing it again.
  UpdateDetailCount(structureId);
  RefreshDetailList(structureId);
}
