// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/slave_device_dialog.hpp"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "engine/register_bank.hpp"
#include "sim/device_text.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"
#include "ui/edit_fields.hpp"
#include "ui/prompt.hpp"

namespace {

// The objects every device may hold, by id: three basic ones (always held) and four regular.
constexpr int kStandardObjects = 7;
// Ids below this stay in the map even with an empty value. ReadFields drops empty values only from
// this id upwards.
constexpr int kBasicObjects = 3;
// Number 0 is refused for new files, which lets SelectedFile return 0 for "nothing selected".
constexpr uint16_t kMaxFileNumber = 65535;
// Compared with the file's size before any of its content is read into memory.
constexpr std::streamoff kMaxImportBytes = 4 * 1024 * 1024;
constexpr int kMaxServerIdBytes = 200;  // as the simulation file takes them
constexpr int kMaxAdditionalBytes = 40;

// Ids from 0x07 to 0x7F come out as reserved and 0x80 upwards as extended, so every id a row can
// carry gets some text.
QString ObjectName(int id) {
  switch (id) {
    case 0x00:
      return Tr("Vendor name", "Herstellername");
    case 0x01:
      return Tr("Product code", "Produktcode");
    case 0x02:
      return Tr("Revision", "Revision");
    case 0x03:
      return Tr("Vendor URL", "Hersteller-URL");
    case 0x04:
      return Tr("Product name", "Produktname");
    case 0x05:
      return Tr("Model name", "Modellname");
    case 0x06:
      return Tr("User application name", "Name der Anwendung");
    default:
      return id >= 0x80 ? Tr("Extended", "Erweitert") : Tr("Reserved", "Reserviert");
  }
}

// toUpper also turns the prefix into "0X", so the replace puts the small x back: 138 becomes
// "0x8a", then "0X8A", then "0x8A".
QString IdText(int id) {
  return QString("0x%1").arg(id, 2, 16, QChar('0')).toUpper().replace("0X", "0x");
}

// "0x80", "80h" is not taken; "128" is.
bool ParseObjectId(const QString& text, int& id) {
  // Without the prefix the digits are decimal: "0x80" gives 128 but "80" gives 80, which is 0x50.
  // On failure id is overwritten all the same, so callers may use it only after a true result.
  bool ok = false;
  const QString t = text.trimmed();
  id = t.startsWith("0x", Qt::CaseInsensitive) ? t.mid(2).toInt(&ok, 16) : t.toInt(&ok, 10);
  return ok && id >= 0 && id <= 255;
}

// The id given here is what the constructor's click handler reads back from the button and passes
// to OnCommand.
QPushButton* Button(const char* english, const char* german, int id) {
  return WithId(new QPushButton(Tr(english, german)), id);
}

}  // namespace

// A file's records as a table: each record's value in decimal and in hex, both editable.
class RecordTableModel : public QAbstractTableModel {
 public:
  explicit RecordTableModel(QObject* parent) : QAbstractTableModel(parent) {}

  // Runs after a cell edit was stored, not after Show. The dialog hooks it to mark the selected
  // file as changed.
  std::function<void()> edited;

  // The model borrows the vector and edits it in place. Whoever erases, resizes or replaces that
  // vector must first call Show(nullptr), or the view would work with a stale row count or a
  // dangling pointer. The reset makes the view drop what it knew of the former records.
  void Show(std::vector<uint16_t>* records) {
    beginResetModel();
    records_ = records;
    endResetModel();
  }

  // The table is flat, so a valid parent has no rows; without records it is simply empty.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() || records_ == nullptr ? 0 : static_cast<int>(records_->size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

  // Display and edit role give the same text, so an editor opens with what the cell shows. A
  // record of 255 reads "255" in the first column and "0x00FF" in the second.
  QVariant data(const QModelIndex& index, int role) const override {
    if (records_ == nullptr || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const uint16_t v = (*records_)[static_cast<size_t>(index.row())];
    if (index.column() == 0) return QString::number(v);
    return QString("0x%1").arg(v, 4, 16, QChar('0')).toUpper().replace("0X", "0x");
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    // Counted from 0, so the heading equals the index into the vector.
    if (orientation == Qt::Vertical) return section;  // the record number
    return section == 0 ? Tr("Value", "Wert") : "Hex";
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
  }

  // Returning false refuses the input and leaves the record as it was. In the hex column "1F" is
  // turned into "0x1F" before parsing; in the value column the text goes to the parser as typed,
  // apart from trimming.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (records_ == nullptr || role != Qt::EditRole) return false;
    QString text = value.toString().trimmed();
    // The hex column takes its digits with or without 0x.
    if (index.column() == 1 && !text.startsWith("0x", Qt::CaseInsensitive)) text = "0x" + text;
    // Parsed into a local first, so text that cannot be read never reaches the record.
    uint16_t v = 0;
    if (!sim::ParseRecordValue(text.toStdString(), v)) return false;
    (*records_)[static_cast<size_t>(index.row())] = v;
    // Both columns show the same record, so an edit in one must repaint the other too.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 1));
    if (edited) edited();
    return true;
  }

 private:
  // Not owned: it points into the dialog's working copy, or is null while no file is shown.
  std::vector<uint16_t>* records_ = nullptr;
};

// The device is copied into working_ and all editing happens on that copy, so cancelling needs no
// undo. The pages are built from the copy, and Apply later carries the result over to a device.
SlaveDeviceDialog::SlaveDeviceDialog(const SlaveDevice& device, uint8_t unit, Prompt& prompt,
                                     QWidget* parent)
    : QDialog(parent),
      pages(new QTabWidget),
      objectTable(WithId(new QTableWidget(0, 3), kIdDeviceObjects)),
      objectAdd(Button("Add extended", "Erweitertes hinzufügen", kIdDeviceObjectAdd)),
      objectRemove(Button("Remove", "Entfernen", kIdDeviceObjectRemove)),
      serverIdEdit(WithId(new QLineEdit, kIdDeviceServerId)),
      runIndicatorBox(
          WithId(new QCheckBox(Tr("Running (run indicator ON)", "Läuft (Betriebsanzeige EIN)")),
                 kIdDeviceRunIndicator)),
      additionalDataEdit(WithId(new QLineEdit, kIdDeviceAdditionalData)),
      exceptionStatusEdit(WithId(new QLineEdit, kIdDeviceExceptionStatus)),
      serialOverTcpBox(WithId(new QCheckBox(Tr("Answer FC 7, 8, 11 and 12 over TCP too",
                                               "FC 7, 8, 11 und 12 auch über TCP beantworten")),
                              kIdDeviceSerialOverTcp)),
      fileList(WithId(new QListWidget, kIdDeviceFiles)),
      fileNumberEdit(WithId(DigitsOnly(new QLineEdit), kIdDeviceFileNumber)),
      fileAdd(Button("Add file", "Datei hinzufügen", kIdDeviceFileAdd)),
      fileRemove(Button("Remove", "Entfernen", kIdDeviceFileRemove)),
      fileImport(Button("Import…", "Importieren…", kIdDeviceFileImport)),
      recordCountEdit(WithId(DigitsOnly(new QLineEdit), kIdDeviceRecordCount)),
      recordTable(WithId(new QTableView, kIdDeviceRecords)),
      errorLabel(new QLabel),
      okButton(Button("OK", "OK", kIdDeviceOk)),
      cancelButton(Button("Cancel", "Abbrechen", kIdDeviceCancel)),
      prompt_(prompt),
      working_(device),
      records_(new RecordTableModel(this)) {
  setWindowTitle(QString(Tr("Device of unit %1", "Gerät der Unit %1")).arg(unit));
  // The order of the tabs matters: ReadFields fetches the first two pages by index, 0 for the
  // objects and 1 for the server fields, to bring the right one forward on an error.
  pages->addTab(BuildObjectsPage(), Tr("Identification", "Identifikation"));
  pages->addTab(BuildServerPage(), Tr("Server ID and status", "Server-ID und Status"));
  pages->addTab(BuildFilesPage(), Tr("File records", "Dateisätze"));

  // One line that asks for no width; the dialog is wide enough for the messages it shows.
  errorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(errorLabel, 1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  okButton->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(buttons);

  // One handler serves all the buttons and tells them apart by the id stored on each. A new button
  // needs an entry here and a case in OnCommand.
  for (QPushButton* b :
       {objectAdd, objectRemove, fileAdd, fileRemove, fileImport, okButton, cancelButton}) {
    connect(b, &QPushButton::clicked, this,
            [this, b] { OnCommand(b->property(kCommandIdProperty).toInt()); });
  }
}

SlaveDeviceDialog::~SlaveDeviceDialog() = default;

QWidget* SlaveDeviceDialog::BuildObjectsPage() {
  objectTable->setHorizontalHeaderLabels({"Id", Tr("Object", "Objekt"), Tr("Value", "Wert")});
  objectTable->verticalHeader()->hide();
  objectTable->horizontalHeader()->setStretchLastSection(true);
  objectTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  objectTable->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows 0 to 6 are made for every device, held or not, so that the row number equals the object
  // id. ReadFields takes the id of these rows from their position, and OnCommand empties them
  // instead of removing them.
  for (int id = 0; id < kStandardObjects; ++id) {
    const auto it = working_.objects.find(static_cast<uint8_t>(id));
    AddObjectRow(id, it == working_.objects.end() ? QString() : QString::fromStdString(it->second));
  }
  // Ids from 7 upwards follow in the map's ascending order. They must come after the standard
  // rows, because AddObjectRow goes by position.
  for (const auto& [id, value] : working_.objects) {
    if (id >= kStandardObjects) AddObjectRow(id, QString::fromStdString(value));
  }
  objectTable->resizeColumnsToContents();
  // Room for the seven standard objects and one extended, so none hides behind a scroll bar.
  objectTable->setMinimumHeight(
      objectTable->verticalHeader()->defaultSectionSize() * (kStandardObjects + 1) +
      objectTable->horizontalHeader()->sizeHint().height() + 2 * objectTable->frameWidth());
  // Lines broken by hand: a wrapping label asks too little height at the dialog's minimum.
  auto* hint =
      new QLabel(Tr("FC 43 / 14 reads these. 0x00 to 0x02 are always held; another "
                    "object\nwith an empty value is not held. Extended objects have "
                    "the ids 0x80 to 0xFF.\nEach value is at most 244 bytes.",
                    "FC 43 / 14 liest diese. 0x00 bis 0x02 sind immer vorhanden; ein "
                    "anderes\nObjekt mit leerem Wert fehlt. Erweiterte Objekte haben "
                    "die Ids 0x80 bis 0xFF.\nJeder Wert hat höchstens 244 Bytes."));
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(objectAdd);
  row->addWidget(objectRemove);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(hint);
  layout->addWidget(objectTable, 1);
  layout->addLayout(row);
  return page;
}

// Appends at the end. Whether the id can be edited depends on the row number and not on the id:
// the first seven rows are locked, later ones are open. The name cell is locked in either case.
void SlaveDeviceDialog::AddObjectRow(int id, const QString& value) {
  const int row = objectTable->rowCount();
  objectTable->insertRow(row);
  auto* idItem = new QTableWidgetItem(IdText(id));
  auto* nameItem = new QTableWidgetItem(ObjectName(id));
  nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
  if (row < kStandardObjects) idItem->setFlags(idItem->flags() & ~Qt::ItemIsEditable);
  objectTable->setItem(row, 0, idItem);
  objectTable->setItem(row, 1, nameItem);
  objectTable->setItem(row, 2, new QTableWidgetItem(value));
}

// Fills the fields from the working copy as hex text. Nothing is written back while typing;
// ReadFields parses the text when OK is pressed.
QWidget* SlaveDeviceDialog::BuildServerPage() {
  serverIdEdit->setText(QString::fromStdString(sim::HexBytesText(working_.serverId)));
  serverIdEdit->setPlaceholderText("01 02");
  runIndicatorBox->setChecked(working_.runIndicator);
  additionalDataEdit->setText(QString::fromStdString(sim::HexBytesText(working_.additionalData)));
  // The single status byte is wrapped in a one-element list to use the same hex formatter as the
  // longer fields.
  exceptionStatusEdit->setText(
      QString::fromStdString(sim::HexBytesText({working_.exceptionStatus})));
  exceptionStatusEdit->setMaximumWidth(60);
  serialOverTcpBox->setChecked(working_.serialCodesOverTcp);
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(Tr("Server ID (FC 17, hex):", "Server-ID (FC 17, hex):"), serverIdEdit);
  form->addRow(QString(), runIndicatorBox);
  form->addRow(Tr("Additional data (hex):", "Zusatzdaten (hex):"), additionalDataEdit);
  form->addRow(Tr("Exception status (FC 7, hex):", "Ausnahmestatus (FC 7, hex):"),
               exceptionStatusEdit);
  form->addRow(QString(), serialOverTcpBox);
  return page;
}

QWidget* SlaveDeviceDialog::BuildFilesPage() {
  fileNumberEdit->setPlaceholderText("1..65535");
  fileNumberEdit->setMaximumWidth(80);
  // Only a finished number resizes: typing 50 must not pass through a file of 5.
  recordCountEdit->setMaximumWidth(80);
  recordTable->setModel(records_);
  recordTable->horizontalHeader()->setStretchLastSection(true);
  // The table shows the selected file's records, so an edited cell belongs to SelectedFile.
  // Without this mark Apply would not carry the edit over.
  records_->edited = [this] { changedFiles_.insert(SelectedFile()); };
  // Fires when the user picks another file. ShowFiles blocks this signal while it rebuilds the
  // list and calls ShowRecords itself.
  connect(fileList, &QListWidget::currentRowChanged, this, [this] { ShowRecords(); });
  connect(recordCountEdit, &QLineEdit::editingFinished, this, [this] { ResizeFile(); });

  auto* add = new QHBoxLayout;
  add->addWidget(fileNumberEdit);
  add->addWidget(fileAdd);
  auto* change = new QHBoxLayout;
  change->addWidget(fileRemove);
  change->addWidget(fileImport);
  auto* left = new QVBoxLayout;
  left->addWidget(fileList, 1);
  left->addLayout(add);
  left->addLayout(change);
  auto* count = new QHBoxLayout;
  count->addWidget(new QLabel(Tr("Records:", "Sätze:")));
  count->addWidget(recordCountEdit);
  count->addStretch();
  auto* right = new QVBoxLayout;
  right->addLayout(count);
  right->addWidget(recordTable, 1);
  auto* hint =
      new QLabel(Tr("FC 20 and 21 read and write these. Import takes CSV (one value "
                    "a line,\nor record and value) or hex (four digits a record).",
                    "FC 20 und 21 lesen und schreiben diese. Import nimmt CSV (ein "
                    "Wert je Zeile\noder Satz und Wert) oder Hex (vier Ziffern je "
                    "Satz)."));
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(hint);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right, 1);
  layout->addLayout(columns, 1);
  // Starts with the lowest file number, or with 0 when there are no files, which leaves the table
  // empty and its controls disabled.
  ShowFiles(working_.files.empty() ? 0 : working_.files.begin()->first);
  return page;
}

// The old message is cleared first, so whatever the label shows afterwards comes from this
// command.
void SlaveDeviceDialog::OnCommand(int id) {
  errorLabel->clear();
  switch (id) {
    case kIdDeviceObjectAdd: {
      std::set<int> taken;
      // Only the rows after the standard ones are looked at, and an id that cannot be parsed is
      // passed over.
      for (int r = kStandardObjects; r < objectTable->rowCount(); ++r) {
        int t = 0;
        if (ParseObjectId(objectTable->item(r, 0)->text(), t)) taken.insert(t);
      }
      // Takes the lowest free id: with 0x80, 0x81 and 0x83 in the table the new row gets 0x82. The
      // count may reach 0x100, which means that none is free.
      int free = 0x80;
      while (free <= 0xFF && taken.count(free) != 0) ++free;
      if (free > 0xFF) {
        errorLabel->setText(Tr("Every extended id up to 0xFF is taken.",
                               "Jede erweiterte Id bis 0xFF ist vergeben."));
        break;
      }
      AddObjectRow(free, QString());
      // Puts the cursor in the value cell, since a row left with an empty value is dropped by
      // ReadFields.
      objectTable->setCurrentCell(objectTable->rowCount() - 1, 2);
      break;
    }
    case kIdDeviceObjectRemove: {
      // This is -1 when no row is current, and then neither branch applies.
      const int row = objectTable->currentRow();
      if (row >= kStandardObjects) {
        objectTable->removeRow(row);
      } else if (row >= 0) {
        objectTable->item(row, 2)->setText(QString());  // a standard object is emptied
      }
      break;
    }
    case kIdDeviceFileAdd:
      AddFile();
      break;
    case kIdDeviceFileRemove:
      RemoveFile();
      break;
    case kIdDeviceFileImport:
      ImportRecords();
      break;
    case kIdDeviceOk:
      // The dialog closes only when every field was read. Otherwise it stays open with the message
      // that ReadFields set through Fail.
      if (ReadFields()) accept();
      break;
    case kIdDeviceCancel:
      reject();
      break;
    default:
      break;
  }
}

// The page comes to the front before the field takes the focus, so the user sees the field the
// message is about.
void SlaveDeviceDialog::Fail(QWidget* page, QWidget* field, const QString& text) {
  pages->setCurrentWidget(page);
  errorLabel->setText(text);
  if (field != nullptr) field->setFocus();
}

// Checks the object table and the server fields, stopping at the first error. Everything is parsed
// into locals and moved into working_ only at the end, so a failed OK leaves the working copy
// unchanged. File records are not read here: their edits go straight into working_.files.
bool SlaveDeviceDialog::ReadFields() {
  std::map<uint8_t, std::string> objects;
  QWidget* objectsPage = pages->widget(0);
  for (int r = 0; r < objectTable->rowCount(); ++r) {
    // For a standard row the position is the id. For later rows the id is parsed from the cell,
    // and one below 7 is refused because it would compete with a standard row.
    int id = r;
    if (r >= kStandardObjects &&
        (!ParseObjectId(objectTable->item(r, 0)->text(), id) || id < kStandardObjects)) {
      objectTable->setCurrentCell(r, 0);
      Fail(objectsPage, objectTable,
           Tr("An extended object's id is 0x07 to 0xFF (0x80 to 0xFF by the standard).",
              "Die Id eines erweiterten Objekts ist 0x07 bis 0xFF (0x80 bis 0xFF nach Norm)."));
      return false;
    }
    // The limit counts bytes of UTF-8 and not characters, so an "ü" takes two of them.
    const std::string value = objectTable->item(r, 2)->text().toStdString();
    if (value.size() > kMaxObjectLength) {
      objectTable->setCurrentCell(r, 2);
      Fail(objectsPage, objectTable,
           QString(Tr("Object %1 is longer than 244 bytes.", "Objekt %1 ist länger als 244 Bytes."))
               .arg(IdText(id)));
      return false;
    }
    // This comes before the duplicate check, so an empty row never collides with a filled one of
    // the same id. An empty object 0x03 is left out, while an empty 0x01 is kept.
    if (value.empty() && id >= kBasicObjects) continue;
    // emplace does not overwrite, so a second row with the same id is noticed instead of silently
    // replacing the first.
    if (!objects.emplace(static_cast<uint8_t>(id), value).second) {
      objectTable->setCurrentCell(r, 0);
      Fail(objectsPage, objectTable,
           QString(Tr("Object %1 is there twice.", "Objekt %1 ist doppelt vorhanden."))
               .arg(IdText(id)));
      return false;
    }
  }
  QWidget* serverPage = pages->widget(1);
  std::vector<uint8_t> serverId, additional, status;
  if (!sim::ParseHexBytes(serverIdEdit->text().toStdString(), serverId) ||
      serverId.size() > kMaxServerIdBytes) {
    Fail(serverPage, serverIdEdit,
         Tr("The server ID is up to 200 hex bytes, such as 01 02.",
            "Die Server-ID sind bis zu 200 Hex-Bytes, etwa 01 02."));
    return false;
  }
  if (!sim::ParseHexBytes(additionalDataEdit->text().toStdString(), additional) ||
      additional.size() > kMaxAdditionalBytes) {
    Fail(serverPage, additionalDataEdit,
         Tr("The additional data are up to 40 hex bytes.",
            "Die Zusatzdaten sind bis zu 40 Hex-Bytes."));
    return false;
  }
  // Exactly one byte is required, which is what makes status.front() valid further down.
  if (!sim::ParseHexBytes(exceptionStatusEdit->text().toStdString(), status) ||
      status.size() != 1) {
    Fail(serverPage, exceptionStatusEdit,
         Tr("The exception status is one hex byte, 00 to FF.",
            "Der Ausnahmestatus ist ein Hex-Byte, 00 bis FF."));
    return false;
  }
  // No check can fail from here on, so the fields change together or not at all.
  working_.objects = std::move(objects);
  working_.serverId = std::move(serverId);
  working_.additionalData = std::move(additional);
  working_.exceptionStatus = status.front();
  working_.runIndicator = runIndicatorBox->isChecked();
  working_.serialCodesOverTcp = serialOverTcpBox->isChecked();
  return true;
}

// Meant to run after ReadFields succeeded. The plain fields are replaced outright, but of the
// files only the removed and changed ones are touched. Records of any other file that were written
// to the device while the dialog was open therefore survive.
void SlaveDeviceDialog::Apply(SlaveDevice& device) const {
  device.objects = working_.objects;
  device.serverId = working_.serverId;
  device.runIndicator = working_.runIndicator;
  device.additionalData = working_.additionalData;
  device.exceptionStatus = working_.exceptionStatus;
  device.serialCodesOverTcp = working_.serialCodesOverTcp;
  // Erasing a number the device does not hold does nothing, so a file that was added and removed
  // again within the dialog needs no special case.
  for (uint16_t n : removedFiles_) device.files.erase(n);
  // A changed file replaces the device's file as a whole, including records the user did not edit.
  for (uint16_t n : changedFiles_) {
    if (const auto it = working_.files.find(n); it != working_.files.end()) {
      device.files[n] = it->second;
    }
  }
}

uint16_t SlaveDeviceDialog::SelectedFile() const {
  const QListWidgetItem* item = fileList->currentItem();
  return item == nullptr ? 0 : static_cast<uint16_t>(item->data(Qt::UserRole).toUInt());
}

// Rebuilds the list from the working copy and selects the given number. Callers use it after each
// change to the set of files or to a file's size, since the labels carry the record counts.
void SlaveDeviceDialog::ShowFiles(int select) {
  // Clearing and selecting would otherwise fire currentRowChanged halfway through the rebuild. The
  // single ShowRecords at the end does that work once.
  const QSignalBlocker block(fileList);
  fileList->clear();
  for (const auto& [number, records] : working_.files) {
    auto* item = new QListWidgetItem(
        QString(Tr("File %1 (%2 records)", "Datei %1 (%2 Sätze)")).arg(number).arg(records.size()));
    // The number is kept as data, so SelectedFile need not parse the translated label.
    item->setData(Qt::UserRole, number);
    fileList->addItem(item);
    if (number == select) fileList->setCurrentItem(item);
  }
  ShowRecords();
}

// Points the table at the selected file's vector inside working_.files and brings the count field
// in line. Without a file the table is empty, and the count, remove and import controls are
// disabled.
void SlaveDeviceDialog::ShowRecords() {
  const uint16_t number = SelectedFile();
  const auto it = working_.files.find(number);
  const bool shown = number != 0 && it != working_.files.end();
  records_->Show(shown ? &it->second : nullptr);
  recordCountEdit->setText(shown ? QString::number(it->second.size()) : QString());
  for (QWidget* w : {static_cast<QWidget*>(recordCountEdit), static_cast<QWidget*>(fileRemove),
                     static_cast<QWidget*>(fileImport)}) {
    w->setEnabled(shown);
  }
}

void SlaveDeviceDialog::AddFile() {
  // The upper limit is tested on the wide integer before the cast: 65537 cast at once would wrap
  // round to file 1.
  const int64_t number = IntegerOrZero(*fileNumberEdit);
  if (number < 1 || number > kMaxFileNumber) {
    errorLabel->setText(Tr("A file number is 1 to 65535.", "Eine Dateinummer ist 1 bis 65535."));
    fileNumberEdit->setFocus();
    return;
  }
  const auto n = static_cast<uint16_t>(number);
  if (working_.files.count(n) != 0) {
    errorLabel->setText(QString(Tr("File %1 is there already.", "Datei %1 gibt es schon.")).arg(n));
    // An existing file keeps its records and is only selected, so the user sees the one meant.
    ShowFiles(n);
    return;
  }
  // A new file starts with one record of 0, since ResizeFile accepts no count below 1.
  working_.files[n] = std::vector<uint16_t>(1, 0);
  // If the number was removed earlier in this dialog, the new file takes over: it leaves the
  // removed set and enters the changed one. Keeping the two sets apart means that Apply deals with
  // each number only once.
  removedFiles_.erase(n);
  changedFiles_.insert(n);
  fileNumberEdit->clear();
  ShowFiles(n);
}

void SlaveDeviceDialog::RemoveFile() {
  const uint16_t n = SelectedFile();
  if (n == 0) return;
  // The table still points at this file's vector, so it has to let go before the erase destroys
  // it.
  records_->Show(nullptr);
  working_.files.erase(n);
  changedFiles_.erase(n);
  removedFiles_.insert(n);
  // After the erase this finds the next higher number. With files 2, 5 and 9, removing 5 selects
  // 9, and removing 9 selects 5. When no file is left, 0 selects nothing.
  const auto next = working_.files.lower_bound(n);
  ShowFiles(next != working_.files.end() ? next->first
            : working_.files.empty()     ? 0
                                         : working_.files.rbegin()->first);
}

// Runs when the count field is finished, by Enter or by losing the focus, and not through
// OnCommand.
void SlaveDeviceDialog::ResizeFile() {
  const uint16_t n = SelectedFile();
  const auto it = working_.files.find(n);
  if (n == 0 || it == working_.files.end()) return;
  const int64_t wanted = IntegerOrZero(*recordCountEdit);
  if (wanted < 1 || wanted > static_cast<int64_t>(kMaxFileRecords)) {
    errorLabel->setText(
        Tr("A file holds 1 to 10000 records.", "Eine Datei hat 1 bis 10000 Sätze."));
    // Puts the real count back, so the field does not go on showing a number the file does not
    // have.
    recordCountEdit->setText(QString::number(it->second.size()));
    return;
  }
  const auto size = static_cast<size_t>(wanted);
  // Merely leaving the field unchanged ends here; otherwise it would mark the file as changed and
  // make Apply write it.
  if (size == it->second.size()) return;
  // Resizing changes the row count and may move the storage, so the table is detached first;
  // ShowFiles attaches it again.
  records_->Show(nullptr);
  // Growing from 3 to 5 adds two records of 0, and shrinking from 5 to 3 drops the last two from
  // the working copy.
  it->second.resize(size, 0);
  changedFiles_.insert(n);
  ShowFiles(n);
}

void SlaveDeviceDialog::ImportRecords() {
  const uint16_t n = SelectedFile();
  if (n == 0) return;
  const QString path = prompt_.OpenFileName(
      this, {{Tr("CSV files (*.csv)", "CSV-Dateien (*.csv)"), "*.csv"},
             {Tr("Hex files (*.hex *.txt)", "Hex-Dateien (*.hex *.txt)"), "*.hex *.txt"}});
  if (path.isEmpty()) return;
  // Opened in binary mode, so the size found by seeking to the end matches the bytes read
  // afterwards.
  std::ifstream in(PathOf(path), std::ios::binary);
  std::string text;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size > kMaxImportBytes) {
      errorLabel->setText(Tr("The file is larger than 4 MB: not a file of records.",
                             "Die Datei ist größer als 4 MB: keine Datei mit Sätzen."));
      return;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file that could not be opened has failed without reaching its end, and is reported here. An
  // empty file passes and is left to the parser.
  if (!in && !in.eof()) {
    errorLabel->setText(QString(Tr("Cannot read %1", "Kann %1 nicht lesen")).arg(path));
    return;
  }
  std::vector<uint16_t> records;
  std::string error;
  // The format is derived from the chosen path. Parsing goes into a local vector, so a file the
  // parser refuses leaves the current records as they are.
  if (!sim::ParseRecords(text, sim::RecordFormatOf(PathOf(path).string()), records, error)) {
    errorLabel->setText(QString::fromStdString(error));
    return;
  }
  // Detached before the new records come in, because the row count changes beneath the table.
  records_->Show(nullptr);
  // The import replaces all records of the file instead of merging with them: 20 values read into
  // a file of 100 leave 20 records.
  working_.files[n] = std::move(records);
  changedFiles_.insert(n);
  ShowFiles(n);
  errorLabel->setText(QString(Tr("%1 records read into file %2.", "%1 Sätze in Datei %2 gelesen."))
                          .arg(working_.files[n].size())
                          .arg(n));
}

// Returns true only after OK, when the edits have been applied to the bank; on cancel the bank is
// left alone. WithDevice is entered only once the dialog has finished, so it is not held while the
// user is typing.
bool EditSlaveDevice(RegisterBank& bank, uint8_t unit, Prompt& prompt, QWidget* parent) {
  SlaveDeviceDialog dialog(bank.Device(), unit, prompt, parent);
  if (prompt.RunDialog(dialog) != QDialog::Accepted) return false;
  bank.WithDevice([&](SlaveDevice& d) { dialog.Apply(d); });
  return true;
}
