// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/poll_view.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/function_code.hpp"
#include "engine/modbus_connection.hpp"
#include "model/detail_function.hpp"
#include "model/typed_write.hpp"
#include "monitoring/view_csv_log.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/event_poster.hpp"
#include "ui/prompt.hpp"

using Modbus::FunctionCode;
using Transport = ConnectionSettings::Transport;

namespace {

// The order counts: the constructor and Apply pick index 2 of the box filled from this list, which
// is ReadHoldingRegisters. Moving an entry changes the default of a new view.
constexpr FunctionCode kViewFunctions[] = {
    FunctionCode::ReadCoils,
    FunctionCode::ReadDiscreteInputs,
    FunctionCode::ReadHoldingRegisters,
    FunctionCode::ReadInputRegisters,
};

// The field is built without a parent; the layout it is later added to gives it one. Passing false
// for digits leaves the text unfiltered, as the start field needs because ParseAddress reads it in
// the table's notation.
QLineEdit* Field(const QString& text, int width, bool digits = true) {
  auto* edit = new QLineEdit(text);
  if (digits) DigitsOnly(edit);
  edit->setMaximumWidth(width);
  return edit;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Converts milliseconds since 1970 to a date in the computer's local time zone, so the day changes
// at local midnight rather than at midnight UTC. ViewCsvLog gets this function in StartEngine.
std::string LocalDate(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd").toStdString();
}

// The optional number of a field: empty is none.
std::optional<double> OptionalNumber(const QLineEdit* edit, bool& ok) {
  // The flag ok is only ever lowered here, so one flag can run through several calls, provided the
  // caller sets it to true first. An empty field leaves it alone, while "abc" lowers it and yields
  // 0, a value the caller must not use.
  const QString text = edit->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  bool read = false;
  const double value = QLocale::c().toDouble(text, &read);  // "." whatever the desktop's locale
  ok = ok && read;
  return value;
}

}  // namespace

// Start reads the fields and hands a connect to submit_; its result comes back to
// ShowRequestResult, which calls StartEngine to put a job on the shared link. The job's sink posts
// the results, and ShowPollResults puts them into the table. The fields describe the next poll,
// while running_ holds the settings of the current one.
PollViewWidget::PollViewWidget(int id, LinkRegistry& links, std::shared_ptr<EventPoster> poster,
                               Submit submit, Prepare prepare, Log log, AddressNotation notation,
                               QWidget* parent)
    : QWidget(parent),
      transportBox(new QComboBox),
      addressBox(new QComboBox),
      portEdit(Field("502", 60)),
      unitEdit(Field("1", 40)),
      functionBox(new QComboBox),
      startEdit(Field("0", 60, false)),
      countEdit(Field("10", 50)),
      intervalEdit(Field("1000", 60)),
      singleRegisterBox(new QCheckBox(Tr("FC 6 for one register", "FC 6 für ein Register"))),
      startButton(new QPushButton(Tr("Start", "Starten"))),
      stopButton(new QPushButton(Tr("Stop", "Stoppen"))),
      csvButton(new QPushButton(Tr("CSV log…", "CSV-Protokoll…"))),
      statusLabel(new QLabel),
      dataTable(new DataTable),
      id_(id),
      poster_(std::move(poster)),
      submit_(std::move(submit)),
      links_(links),
      prepare_(std::move(prepare)),
      log_(std::move(log)) {
  // The enum value travels as item data, so ReadFields, Config and Apply go by the data and not by
  // the position or the label of an entry.
  transportBox->addItem("TCP", static_cast<int>(Transport::Tcp));
  transportBox->addItem("RTU over TCP", static_cast<int>(Transport::RtuOverTcp));
  transportBox->addItem("RTU", static_cast<int>(Transport::Rtu));
  addressBox->setEditable(true);
  addressBox->setEditText("127.0.0.1");
  addressBox->setMinimumContentsLength(12);
  addressBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  addressBox->setToolTip(
      Tr("TCP: host name or address. RTU: serial port, then baud rate and "
         "frame, such as \"/dev/ttyUSB0 19200 8E1\".",
         "TCP: Hostname oder Adresse. RTU: serielle Schnittstelle, dann "
         "Baudrate und Rahmen, etwa \"/dev/ttyUSB0 19200 8E1\"."));
  for (FunctionCode c : kViewFunctions) {
    functionBox->addItem(Modbus::InfoOf(c).name, Modbus::CodeByte(c));
  }
  functionBox->setCurrentIndex(2);
  dataTable->model().SetNotation(notation);
  dataTable->model().SetNamesShown(true);
  // An edit in a cell does not change the model directly: it becomes a write request to the
  // device, and the outcome of WriteInPlace goes back to the model.
  dataTable->model().editValue = [this](int row, const QString& text) {
    return WriteInPlace(row, text);
  };
  dataTable->view->setEditTriggers(QAbstractItemView::DoubleClicked |
                                   QAbstractItemView::EditKeyPressed);
  // The row's own name, scale, offset and colour rule, beside the type and order of the
  // table's own menu.
  dataTable->view->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* editRow =
      new QAction(Tr("Name, scale and colours…", "Name, Skalierung und Farben…"), dataTable->view);
  connect(editRow, &QAction::triggered, this, [this] { EditRow(dataTable->CurrentRow()); });
  dataTable->view->addAction(editRow);

  // Connected after the items were added, so filling the box does not trigger it. The first entry
  // is TCP, for which the port field is rightly visible from the beginning.
  connect(transportBox, &QComboBox::currentIndexChanged, this, [this] {
    portEdit->setVisible(transportBox->currentData().toInt() != static_cast<int>(Transport::Rtu));
  });
  // Fires when the user picks an entry, not while typing. The entry's stored text is split into
  // its parts and spread over the fields; an entry that cannot be parsed leaves the transport and
  // port as they are.
  connect(addressBox, &QComboBox::activated, this, [this](int index) {
    const auto recent = ParseRecentConnection(addressBox->itemData(index).toString().toStdString());
    if (!recent) return;
    transportBox->setCurrentIndex(transportBox->findData(static_cast<int>(recent->transport)));
    if (recent->transport == Transport::Rtu) {
      // Builds the same form that ReadFields parses back, for example "/dev/ttyUSB0 19200 8E1"
      // from the port, 19200, 'E' and 1. The 8 data bits are fixed text.
      addressBox->setEditText(QString("%1 %2 8%3%4")
                                  .arg(Q(recent->host))
                                  .arg(recent->baudRate)
                                  .arg(QChar(recent->parity))
                                  .arg(recent->stopBits));
    } else {
      addressBox->setEditText(Q(recent->host));
      portEdit->setText(QString::number(recent->port));
    }
  });
  connect(startButton, &QPushButton::clicked, this, [this] { Start(); });
  connect(stopButton, &QPushButton::clicked, this, [this] { Stop(); });
  // Chosen once; a second click ends the log.
  connect(csvButton, &QPushButton::clicked, this, [this] {
    if (!csvPath_.isEmpty()) {
      SetCsvPath({});
      return;
    }
    // Without a file chooser, or when it returns nothing, the path stays empty and logging stays
    // off.
    QString path = chooseCsvFile ? chooseCsvFile() : QString();
    // The path is kept as a base name to which the date is appended: "plant.csv" becomes "plant",
    // and the tooltip then shows "plant-YYYY-MM-DD.csv". Without the cut the extension would
    // appear twice.
    if (path.endsWith(".csv", Qt::CaseInsensitive)) path.chop(4);
    if (!path.isEmpty()) SetCsvPath(path);
  });

  auto* link = new QHBoxLayout;
  link->addWidget(transportBox);
  link->addWidget(addressBox, 1);
  link->addWidget(portEdit);
  link->addWidget(new QLabel("Unit:"));
  link->addWidget(unitEdit);
  link->addWidget(functionBox);
  auto* range = new QHBoxLayout;
  range->addWidget(new QLabel("Start:"));
  range->addWidget(startEdit);
  range->addWidget(new QLabel(Tr("Count:", "Anz.:")));
  range->addWidget(countEdit);
  range->addWidget(new QLabel("ms:"));
  range->addWidget(intervalEdit);
  range->addWidget(singleRegisterBox);
  range->addWidget(startButton);
  range->addWidget(stopButton);
  range->addWidget(csvButton);
  range->addStretch();
  // Installing this layout on the view makes it the parent of the widgets in it and in the nested
  // rows, so they are deleted together with the view.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(3);
  layout->addLayout(link);
  layout->addLayout(range);
  layout->addWidget(dataTable, 1);
  statusLabel->setWordWrap(false);
  layout->addWidget(statusLabel);
  UpdateButtons();
}

// The sink is silenced first, then the job is detached, and only then is the link released.
// ReleaseLink looks at the number of jobs left, and this view's own job must no longer count
// there. Unlike Stop, nothing is logged or shown.
PollViewWidget::~PollViewWidget() {
  if (live_) *live_ = false;
  if (link_) link_->Detach(JobId());
  ReleaseLink();
}

// Gives up this view's share of the link; calling it without one does nothing. Callers detach
// their job beforehand, since a job still attached would keep the connection open.
void PollViewWidget::ReleaseLink() {
  if (!link_) return;
  // Over the panel's connection a read in flight is not woken, and dropping the link would
  // wait for it: such a link stays in the registry for the next user.
  const bool own = !link_->UsesOtherConnection();
  // A count of 0 means that no other view or structure polls over this link, so the connection can
  // be closed. With a job left, only this view's reference goes.
  if (own && link_->JobCount() == 0) link_->ownConnection().Disconnect();
  // The reference is dropped before Prune runs, so that this view no longer counts as a user of
  // the link when the registry tidies up.
  link_.reset();
  if (own) links_.Prune();
}

QString PollViewWidget::Title() const {
  const QString host = addressBox->currentText().trimmed();
  return QString("%1: %2").arg(id_).arg(host.isEmpty() ? QString("…") : host);
}

bool PollViewWidget::IsPolling() const {
  return polling_;
}

// The label does not wrap, so a long line may be cut off at the window's edge; the tooltip keeps
// the full text readable.
void PollViewWidget::SetStatus(const QString& text) {
  statusLabel->setText(text);
  statusLabel->setToolTip(text);
}

void PollViewWidget::LogLine(const QString& text) {
  if (log_) log_(QString("[View %1] ").arg(id_) + text);
}

// There are three states: idle, connecting and polling. Stop is also available while connecting,
// so a slow connect can be abandoned. The CSV button and the single-register box are left out on
// purpose of the list below, as both take effect during a running poll.
void PollViewWidget::UpdateButtons() {
  const bool running = polling_;
  startButton->setEnabled(!running && !connecting_);
  stopButton->setEnabled(running || connecting_);
  for (QWidget* w :
       std::initializer_list<QWidget*>{transportBox, addressBox, portEdit, unitEdit, functionBox,
                                       startEdit, countEdit, intervalEdit}) {
    w->setEnabled(!running && !connecting_);
  }
}

void PollViewWidget::SetNotation(AddressNotation notation) {
  dataTable->model().SetNotation(notation);
}

void PollViewWidget::SetRecentConnections(const std::vector<std::string>& list) {
  // Clearing an editable combo box also empties its text, and adding items may select one. What
  // the user has typed is therefore saved here and put back at the end.
  const QString typed = addressBox->currentText();
  addressBox->clear();
  // The text is stored twice, as the label and as item data; the handler for a picked entry parses
  // the data.
  for (const std::string& text : list) addressBox->addItem(Q(text), Q(text));
  addressBox->setEditText(typed);
}

// The strict reading for Start: the first bad field puts its message into the status line and ends
// the method with false. By then the view may be partly filled, so the caller must discard it.
// Rows and the CSV path are not set here.
bool PollViewWidget::ReadFields(PollView& view) {
  ConnectionSettings& c = view.connection;
  c.transport = static_cast<Transport>(transportBox->currentData().toInt());
  const std::string address = addressBox->currentText().trimmed().toStdString();
  if (address.empty()) {
    SetStatus(Tr("Enter the device's address.", "Adresse des Geräts eingeben."));
    return false;
  }
  if (c.transport == Transport::Rtu) {
    // The prefix turns the typed text into the form of a recent connection, so one parser serves
    // both the list and the field.
    auto serial = ParseRecentConnection("rtu " + address);
    // A bare port name is accepted with 9600 baud, no parity and one stop bit: "/dev/ttyUSB0" is
    // read as "/dev/ttyUSB0 9600 8N1". Text with a space that does not parse is an error, because
    // the user meant to give settings.
    if (!serial && address.find(' ') == std::string::npos) {
      serial = RecentConnection{Transport::Rtu, address, 0, 9600, 'N', 1};
    }
    if (!serial) {
      SetStatus(
          Tr("The serial settings read \"port baud 8N1\", such as \"/dev/ttyUSB0 19200 8E1\".",
             "Die seriellen Einstellungen lauten \"Port Baud 8N1\", etwa \"/dev/ttyUSB0 "
             "19200 8E1\"."));
      return false;
    }
    c.serialPort = serial->host;
    c.baudRate = serial->baudRate;
    c.parity = serial->parity;
    c.stopBits = serial->stopBits;
  } else {
    const int64_t port = IntegerOrZero(*portEdit);
    if (port < 1 || port > 65535) {
      SetStatus(Tr("The port must lie between 1 and 65535.",
                   "Der Port muss zwischen 1 und 65535 liegen."));
      return false;
    }
    c.ipAddress = address;
    c.port = static_cast<uint16_t>(port);
  }
  // Read as 64 bits and checked before the cast; otherwise 257 would silently become unit 1.
  const int64_t unit = IntegerOrZero(*unitEdit);
  if (unit < 0 || unit > 255) {
    SetStatus(
        Tr("The unit must lie between 0 and 255.", "Die Unit muss zwischen 0 und 255 liegen."));
    return false;
  }
  view.unit = static_cast<uint8_t>(unit);
  view.functionCode = static_cast<uint8_t>(functionBox->currentData().toInt());
  std::string error;
  // The function code must be set before this call, since the address is interpreted with both the
  // notation and the code.
  if (!ParseAddress(startEdit->text().toStdString(), dataTable->model().notation(),
                    view.functionCode, view.start, error)) {
    SetStatus(Q(error));
    return false;
  }
  const int64_t count = IntegerOrZero(*countEdit);
  // The limit depends on the chosen function, so the same count can be valid for coils and too
  // large for registers.
  const int64_t most = Modbus::InfoOf(static_cast<FunctionCode>(view.functionCode)).maxRead;
  // The last address read is start + count - 1. From 65530 a count of 6 ends at 65535 and passes;
  // a count of 7 would reach 65536 and is refused.
  if (count < 1 || count > most || view.start + count - 1 > 65535) {
    SetStatus(QString(Tr("The count must lie between 1 and %1 and stay below address 65536.",
                         "Die Anzahl muss zwischen 1 und %1 liegen und unter Adresse 65536 "
                         "bleiben."))
                  .arg(most));
    return false;
  }
  view.count = static_cast<uint16_t>(count);
  // Anything below 50 ms is raised to 50 without a message, so an entry of 10 polls every 50 ms.
  // An entry of 0 cannot make the poll spin.
  view.intervalMs = static_cast<uint32_t>(std::max<int64_t>(IntegerOrZero(*intervalEdit), 50));
  return true;
}

// The lenient counterpart of ReadFields: it shows no message and does not fail, but clamps or
// passes on what it finds. Start must not use it, as a clamped port or count could address
// something the user never entered.
PollView PollViewWidget::Config() const {
  PollView view;
  // The fields as they stand, even half-typed ones: the workspace keeps what the engineer sees.
  view.connection.transport = static_cast<Transport>(transportBox->currentData().toInt());
  const std::string address = addressBox->currentText().trimmed().toStdString();
  if (view.connection.transport == Transport::Rtu) {
    if (auto serial = ParseRecentConnection("rtu " + address)) {
      view.connection.serialPort = serial->host;
      view.connection.baudRate = serial->baudRate;
      view.connection.parity = serial->parity;
      view.connection.stopBits = serial->stopBits;
    } else {
      // Serial text that does not parse is kept whole as the port name, so half-typed settings
      // survive a save and appear again through Apply.
      view.connection.serialPort = address;
    }
  } else {
    view.connection.ipAddress = address;
    // Clamped so the value fits 16 bits: 70000 is kept as 65535 and 0 as 1.
    view.connection.port =
        static_cast<uint16_t>(std::clamp<int64_t>(IntegerOrZero(*portEdit), 1, 65535));
  }
  view.unit = static_cast<uint8_t>(IntegerOrZero(*unitEdit));
  view.functionCode = static_cast<uint8_t>(functionBox->currentData().toInt());
  std::string error;
  ParseAddress(startEdit->text().toStdString(), dataTable->model().notation(), view.functionCode,
               view.start, error);
  view.count = static_cast<uint16_t>(std::clamp<int64_t>(IntegerOrZero(*countEdit), 1, 2000));
  view.intervalMs = static_cast<uint32_t>(std::max<int64_t>(IntegerOrZero(*intervalEdit), 50));
  // A view that is still connecting counts as polling, so saving in that moment does not record it
  // as stopped.
  view.polling = IsPolling() || connecting_;
  view.csvPath = csvPath_.toStdString();
  for (auto& [address, row] : RowsByAddress()) view.rows.push_back(row);
  return view;
}

std::map<uint16_t, PollViewRow> PollViewWidget::RowsByAddress() const {
  return TableRowsByAddress(dataTable->model());
}

// Merges the model's two maps, formats and extras, into one row per address. An address found in
// only one of them still gets a row, with PollViewRow's defaults for the other half. The result is
// sorted by address because it is a std::map.
std::map<uint16_t, PollViewRow> TableRowsByAddress(const DataTableModel& m) {
  std::map<uint16_t, PollViewRow> rows;
  for (const auto& [address, format] : m.rowFormats()) {
    PollViewRow& r = rows[address];
    r.address = address;
    r.type = format.type;
    r.order = format.order;
  }
  for (const auto& [address, extra] : m.rowExtras()) {
    PollViewRow& r = rows[address];
    r.address = address;
    r.alias = extra.alias.toStdString();
    // A missing scale becomes 1 and a missing offset 0, the values that leave a number unchanged.
    r.scale = extra.scale.value_or(1.0);
    r.offset = extra.offset.value_or(0.0);
    r.colour = extra.colour;
  }
  return rows;
}

// The inverse of TableRowsByAddress: splits each row into format and extras. If an address occurs
// twice, the later row wins.
void SetTableRows(DataTableModel& m, const std::vector<PollViewRow>& rows) {
  std::map<uint16_t, DataTableModel::RowFormat> formats;
  std::map<uint16_t, DataTableModel::RowExtra> extras;
  for (const PollViewRow& r : rows) {
    formats[r.address] = {r.type, r.order};
    DataTableModel::RowExtra extra;
    extra.alias = QString::fromStdString(r.alias);
    // The neutral values 1 and 0 are stored as none, so EditRow shows empty fields for them. A
    // scale typed as 1 therefore comes back empty after a round trip.
    if (r.scale != 1.0) extra.scale = r.scale;
    if (r.offset != 0.0) extra.offset = r.offset;
    extra.colour = r.colour;
    extras[r.address] = extra;
  }
  m.SetRows(std::move(formats), std::move(extras));
}

// Stops first, so that the running job does not outlive the fields it was started from and
// SetCsvPath below does not restart it. The view's polling flag is not acted on here: a caller
// that wants the poll to run must call Start.
void PollViewWidget::Apply(const PollView& view) {
  Stop();
  const ConnectionSettings& c = view.connection;
  transportBox->setCurrentIndex(transportBox->findData(static_cast<int>(c.transport)));
  if (c.transport == Transport::Rtu) {
    addressBox->setEditText(QString("%1 %2 8%3%4")
                                .arg(Q(c.serialPort))
                                .arg(c.baudRate)
                                .arg(QChar(c.parity))
                                .arg(c.stopBits));
  } else {
    addressBox->setEditText(Q(c.ipAddress));
    portEdit->setText(QString::number(c.port));
  }
  unitEdit->setText(QString::number(view.unit));
  const int fc = functionBox->findData(view.functionCode);
  // A code that is not in the box, for which findData returns -1, falls back to index 2, the
  // holding registers.
  functionBox->setCurrentIndex(fc < 0 ? 2 : fc);
  startEdit->setText(
      Q(FormatAddress(view.start, dataTable->model().notation(), view.functionCode)));
  countEdit->setText(QString::number(view.count));
  intervalEdit->setText(QString::number(view.intervalMs));
  SetTableRows(dataTable->model(), view.rows);
  SetCsvPath(Q(view.csvPath));
  UpdateButtons();
}

// An empty base turns the log off. During a poll the job is rebuilt, because the sink holds its
// own log object and would otherwise go on writing to the old one.
void PollViewWidget::SetCsvPath(const QString& base) {
  csvPath_ = base;
  csvButton->setToolTip(base.isEmpty() ? Tr("No CSV log", "Kein CSV-Protokoll")
                                       : base + "-YYYY-MM-DD.csv");
  csvButton->setText(base.isEmpty() ? Tr("CSV log…", "CSV-Protokoll…")
                                    : Tr("CSV log ✓", "CSV-Protokoll ✓"));
  if (IsPolling()) StartEngine();  // the sink takes the new log from the next cycle
}

// Does nothing while a poll or a connect is under way. It ends with the connect handed over; the
// poll itself begins in ShowRequestResult once the link is open.
void PollViewWidget::Start() {
  if (IsPolling() || connecting_) return;
  PollView view;
  if (!ReadFields(view)) return;
  view.rows.clear();
  for (auto& [address, row] : RowsByAddress()) view.rows.push_back(row);
  // A snapshot of the fields. Later steps, such as writes and the display of results, use
  // running_, so they stay with the device and range that are really polled.
  running_ = view;
  ConnectionSettings settings = view.connection;
  // The callback may change the settings, so it works on a copy that is then stored in running_.
  // Link lookup, connect and result all use these prepared settings, which lets ShowRequestResult
  // find the same link again.
  if (prepare_) prepare_(settings);
  running_.connection = settings;
  // The old link is given up before the new one is acquired, so a view never holds two.
  ReleaseLink();
  link_ = links_.Acquire(settings);
  connecting_ = true;
  UpdateButtons();
  SetStatus(Tr("Connecting…", "Verbinde…"));
  // Connected already when another view or a structure polls this device.
  submit_([link = link_, settings, id = id_] {
    RequestResult r;
    r.kind = RequestResult::ViewConnect;
    r.view = id;
    r.settings = settings;
    r.ok = link->Open();
    return r;
  });
}

void PollViewWidget::StartEngine() {
  // The rows as they stand now: the CSV log decodes with them.
  running_.rows.clear();
  for (auto& [address, row] : RowsByAddress()) running_.rows.push_back(row);
  const PollView view = running_;
  const auto fc = static_cast<FunctionCode>(view.functionCode);
  // The whole range is one raw detail, so a cycle gives one result holding the block of registers.
  // Types, scales and names are applied afterwards, by the table and the CSV log.
  Modbus::ModbusDetail detail;
  detail.id = id_;
  detail.name = "View";
  detail.dataType = Modbus::DataType::RAW;
  detail.arraySize = view.count;
  detail.registerAddress = view.start;
  detail.functionCode = view.functionCode;
  PollLink::Job job;
  job.structureId = JobId();
  job.details = {detail};
  job.unitId = view.unit;
  job.intervalMs = view.intervalMs;
  // Ignores the detail passed in and reads the range from the captured copy of the settings, so
  // the poll thread does not touch the widgets.
  job.read = [view, fc](ModbusConnection& c, const Modbus::ModbusDetail&,
                        std::vector<uint16_t>& registers) {
    return c.Read(fc, view.unit, view.start, view.count, registers);
  };
  job.startsRequest = [](const Modbus::ModbusDetail&) { return true; };
  std::shared_ptr<ViewCsvLog> csv;
  if (!csvPath_.isEmpty()) {
    std::vector<std::string> columns;
    const auto rows = RowsByAddress();
    // One column per address, headed by the row's alias or else its formatted address. With start
    // 100 and count 3 the columns stand for 100, 101 and 102. The headings are fixed for this job;
    // a later rename does not reach them until the engine starts again.
    for (uint16_t i = 0; i < view.count; ++i) {
      const auto address = static_cast<uint16_t>(view.start + i);
      const auto it = rows.find(address);
      columns.push_back(
          it != rows.end() && !it->second.alias.empty()
              ? it->second.alias
              : FormatAddress(address, dataTable->model().notation(), view.functionCode));
    }
    csv = std::make_shared<ViewCsvLog>(PathOf(csvPath_), std::move(columns), LocalDate);
  }
  csv_ = csv;
  const bool bits = Modbus::ReadsBits(fc);
  // Each job gets a flag of its own. Setting a single shared flag back to true would let a late
  // result of the old job through again.
  if (live_) *live_ = false;  // the job this one replaces
  live_ = std::make_shared<std::atomic<bool>>(true);
  // Runs on the poll thread, so it captures copies and shared pointers but not this view. Results
  // reach the window through the poster.
  job.sink = [poster = poster_, source = PollSource(id_), csv, view, bits,
              live = live_](const std::vector<Modbus::PollingResult>& results) {
    if (!*live) return;
    if (csv && !results.empty()) {
      // On the poll thread: a slow disk never holds up the window.
      const Modbus::PollingResult& r = results.front();
      // The cells start out empty and are filled only after a good read. A failed cycle thus still
      // appends a line with its timestamp, leaving a visible gap in the log.
      std::vector<std::optional<std::string>> cells(view.count);
      if (r.ok) {
        for (size_t i = 0; i < cells.size(); ++i) {
          cells[i] = ViewCellText(view, r.registers, i, bits);
        }
      }
      std::string error;
      if (!csv->Append(r.timestampMs, cells, error)) poster->PostLog(error);
    }
    poster->PostPollResults(source, results);
  };
  // The link reconnects a lost connection for every job on it, with its back-off.
  polling_ = link_ && link_->Add(std::move(job));
  if (!polling_) {
    *live_ = false;
    SetStatus(Tr("The poll thread could not be started.",
                 "Der Poll-Thread konnte nicht gestartet werden."));
  }
}

// Also serves as a reset: without a poll or connect it still releases the link and updates the
// buttons, but logs nothing. The state is noted before the flags are cleared, since the message
// depends on it.
void PollViewWidget::Stop() {
  const bool wasPolling = IsPolling() || connecting_;
  connecting_ = false;  // a connect still under way lets go of the link when its result comes
  polling_ = false;
  // A result may be on its way while the job is being detached; the flag keeps the sink from
  // posting it.
  if (live_) *live_ = false;
  if (link_) link_->Detach(JobId());
  ReleaseLink();
  if (wasPolling) {
    LogLine(Tr("Stopped", "Gestoppt"));
    SetStatus(Tr("Stopped", "Gestoppt"));
  }
  UpdateButtons();
}

// Handles two kinds of results, ViewConnect and ViewWrite, and ignores others.
void PollViewWidget::ShowRequestResult(const RequestResult& r) {
  if (r.kind == RequestResult::ViewConnect) {
    if (!connecting_) {  // stopped meanwhile: closed unless something else polls there
      // The connect may have opened the link after Stop had already let go of it. It is closed
      // here only if no job uses it, it is not this view's current link, and it does not run over
      // another connection.
      if (const auto link = links_.Find(r.settings);
          link && link != link_ && link->JobCount() == 0 && !link->UsesOtherConnection()) {
        link->ownConnection().Disconnect();
      }
      links_.Prune();
      return;
    }
    // Cleared before either outcome, so that UpdateButtons enables Start again after a failure.
    connecting_ = false;
    const QString place =
        Q(r.settings.UsesTcpLink() ? EndpointText(r.settings.ipAddress, r.settings.port)
                                   : r.settings.serialPort);
    if (!r.ok) {
      // The cause is in the link's own log line just before.
      const QString why =
          QString(Tr("Connection to %1 failed", "Verbindung zu %1 fehlgeschlagen")).arg(place);
      SetStatus(why);
      LogLine(why);
      ReleaseLink();
      UpdateButtons();
      return;
    }
    // Reports a successful connection with its address, or the serial port for RTU, in the form of
    // a recent connection. Failed attempts are not reported.
    if (onConnected) {
      onConnected({r.settings.transport,
                   r.settings.UsesTcpLink() ? r.settings.ipAddress : r.settings.serialPort,
                   r.settings.port, r.settings.baudRate, r.settings.parity, r.settings.stopBits});
    }
    // Reset before the engine starts, so a failure in the first cycle of a new poll is logged even
    // if the previous poll ended in failure.
    lastFailed_ = false;
    StartEngine();
    const QString line =
        QString(Tr("Polling %1, unit %2, %3 from %4, %5 every %6 ms",
                   "Pollt %1, Unit %2, %3 ab %4, %5 alle %6 ms"))
            .arg(place)
            .arg(running_.unit)
            .arg(Modbus::InfoOf(static_cast<FunctionCode>(running_.functionCode)).name)
            .arg(Q(FormatAddress(running_.start, dataTable->model().notation(),
                                 running_.functionCode)))
            .arg(running_.count)
            .arg(running_.intervalMs);
    SetStatus(line);
    LogLine(line);
    UpdateButtons();
    return;
  }
  if (r.kind == RequestResult::ViewWrite) {
    // Cleared on success and failure alike; otherwise one failed write would block all later ones
    // in WriteInPlace.
    writing_ = false;
    const QString label = Q(Modbus::FunctionName(Modbus::CodeByte(r.function)));
    const QString a =
        Q(FormatAddress(r.address, dataTable->model().notation(), Modbus::CodeByte(r.function)));
    const QString line =
        r.ok ? QString(Tr("Written to %1 with %2", "Nach %1 geschrieben mit %2")).arg(a, label) +
                   (r.note.empty() ? QString() : " (" + Q(r.note) + ")")
             : QString(Tr("Write to %1 with %2 failed", "Schreiben nach %1 mit %2 fehlgeschlagen"))
                       .arg(a, label) +
                   (r.text.empty() ? QString() : ": " + Q(r.text));
    SetStatus(line);
    LogLine(line);
  }
}

// Results are posted, so some may still arrive after Stop; the first check drops them, and the
// table keeps its last state.
void PollViewWidget::ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
  if (!IsPolling() || results.empty()) return;
  const Modbus::PollingResult& first = results.front();
  // The raw detail is expected to deliver a block of 16-bit values. Any other content is treated
  // like a failed read.
  const auto* block = std::get_if<std::vector<uint16_t>>(&first.value);
  if (!first.ok || block == nullptr) {
    // The table is marked as failed in every bad cycle, while the status and the log below change
    // only on the first.
    dataTable->model().ShowFailure(Tr("Read failed", "Lesen fehlgeschlagen"));
    dataTable->Refresh();
    if (!lastFailed_) {
      // Once per change, not per cycle: a device that stays away does not flood the log.
      lastFailed_ = true;
      const QString line =
          Tr("Read failed", "Lesen fehlgeschlagen") +
          (first.notConnected ? QString(": ") + Tr("not connected", "nicht verbunden") : QString());
      SetStatus(line);
      LogLine(line);
    }
    return;
  }
  const auto fc = static_cast<FunctionCode>(running_.functionCode);
  dataTable->model().ShowBlock(running_.start, running_.functionCode, Modbus::ReadsBits(fc),
                               *block);
  dataTable->Refresh();
  // Reports the recovery once, as the counterpart of the single failure line.
  if (lastFailed_) {
    lastFailed_ = false;
    const QString line = Tr("Reading again", "Liest wieder");
    SetStatus(line);
    LogLine(line);
  }
}

// Turns typed text into a write request and returns false on every path, so the typed text is not
// taken as the cell's value. The checks come before anything is queued, and each of them leaves
// the device untouched.
bool PollViewWidget::WriteInPlace(int row, const QString& text) {
  const DataTableModel& m = dataTable->model();
  const auto fc = static_cast<FunctionCode>(running_.functionCode);
  if (!IsPolling()) {
    SetStatus(Tr("Start the view's poll to write to its device.",
                 "Zum Schreiben ins Gerät das Polling der Ansicht starten."));
    return false;
  }
  // The view's code is a read function; only these two read areas that Modbus also lets a client
  // write.
  if (fc != FunctionCode::ReadHoldingRegisters && fc != FunctionCode::ReadCoils) {
    SetStatus(Tr("Only coils and holding registers can be written.",
                 "Nur Coils und Holding-Register können geschrieben werden."));
    return false;
  }
  if (writing_) {
    SetStatus(Tr("A write is still under way.", "Ein Schreibvorgang läuft noch."));
    return false;
  }
  RequestResult request;
  request.kind = RequestResult::ViewWrite;
  request.view = id_;
  // The row is counted from the first address of the block shown: with start 100, row 3 is address
  // 103.
  request.address = static_cast<uint16_t>(m.start() + row);
  const QString typed = text.trimmed();
  if (fc == FunctionCode::ReadCoils) {
    // Upper case makes "on", "On" and "ON" equal. Any text outside the six accepted words is
    // refused rather than taken as OFF.
    const QString t = typed.toUpper();
    bool on = false;
    if (t == "1" || t == "ON" || t == "TRUE") {
      on = true;
    } else if (t != "0" && t != "OFF" && t != "FALSE") {
      SetStatus(Tr("A coil takes ON or OFF (1 or 0).", "Eine Coil nimmt ON oder OFF (1 oder 0)."));
      return false;
    }
    request.function = FunctionCode::WriteSingleCoil;
    request.registers = {static_cast<uint16_t>(on ? 1 : 0)};
    request.note = on ? "ON" : "OFF";
  } else {
    const DataTableModel::RowFormat format = m.FormatOf(row);
    const DataTableModel::RowExtra extra = m.ExtraOf(row);
    std::string error;
    // The row's own type, word order, scale and offset are used, so the user types the value in
    // the same terms as the table shows it. Text that does not encode is refused with the reason.
    if (!EncodeTypedValue(typed.toStdString(), format.type, format.order, extra.scale.value_or(1.0),
                          extra.offset.value_or(0.0), request.registers, error)) {
      SetStatus(Q(error));
      return false;
    }
    Modbus::ModbusDetail target;
    target.dataType = format.type;
    target.functionCode = running_.functionCode;
    // The function follows from the row's type and the checkbox, which is read at this moment, so
    // changing it during a poll affects the next write.
    const auto code = TypedWriteFunction(target, singleRegisterBox->isChecked());
    if (!code) return false;
    request.function = *code;
    request.note = (FormatName(format) + " = " + typed).toStdString();
  }
  // Set before submitting and cleared when the result arrives, which limits the view to one write
  // at a time.
  writing_ = true;
  SetStatus(Tr("Writing…", "Schreibe…"));
  // Queued on the link between two of its cycles, so it never cuts into another view's read.
  submit_([link = link_, unit = running_.unit, request] {
    RequestResult r = request;
    r.ok = link->Request([&r, unit](ModbusConnection& c) {
      return c.Write(r.function, unit, r.address, r.registers);
    });
    return r;
  });
  return false;  // the cell shows what the device holds once the next cycle reads it
}

void PollViewWidget::EditRow(int row) {
  // Covers the case that no row is selected as well as a row that no longer exists.
  if (row < 0 || row >= dataTable->model().rowCount()) return;
  // A copy is edited, so Cancel leaves the model as it was.
  DataTableModel::RowExtra extra = dataTable->model().ExtraOf(row);
  QDialog dialog(this);
  dialog.setWindowTitle(dataTable->model().AddressText(row));
  auto* form = new QFormLayout(&dialog);
  auto* name = new QLineEdit(extra.alias);
  auto number = [](const std::optional<double>& v) {
    return new QLineEdit(v ? QString::fromStdString(FormatShortest(*v)) : QString());
  };
  QLineEdit* scale = number(extra.scale);
  QLineEdit* offset = number(extra.offset);
  QLineEdit* below = number(extra.colour.low);
  QLineEdit* above = number(extra.colour.high);
  // A mask of 0 means no rule and is shown as an empty field; 255 is shown as "0xFF".
  auto* mask = new QLineEdit(
      extra.colour.mask == 0 ? QString() : "0x" + QString::number(extra.colour.mask, 16).toUpper());
  form->addRow(Tr("Name:", "Name:"), name);
  form->addRow("Scale:", scale);
  form->addRow("Offset:", offset);
  form->addRow(Tr("Colour below:", "Farbe unter:"), below);
  form->addRow(Tr("Colour above:", "Farbe über:"), above);
  form->addRow(Tr("Colour for bits (mask):", "Farbe für Bits (Maske):"), mask);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  bool ok = true;
  extra.alias = name->text().trimmed();
  extra.scale = OptionalNumber(scale, ok);
  extra.offset = OptionalNumber(offset, ok);
  extra.colour.low = OptionalNumber(below, ok);
  extra.colour.high = OptionalNumber(above, ok);
  const QString maskText = mask->text().trimmed();
  uint16_t maskValue = 0;
  if (!maskText.isEmpty()) {
    const uint value = maskText.toUInt(&ok, 0);
    ok = ok && value <= 0xFFFF;
    maskValue = static_cast<uint16_t>(value);
  }
  extra.colour.mask = maskValue;
  if (!ok) {
    SetStatus(Tr("A field holds no number; the row is unchanged.",
                 "Ein Feld enthält keine Zahl; die Zeile bleibt unverändert."));
    return;
  }
  dataTable->model().SetRowExtra(row, extra);
}
