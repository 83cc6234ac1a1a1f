// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/connection_panel.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>

#include "engine/modbus_connection.hpp"
#include "engine/unit_list.hpp"
#include "platform/handles.hpp"
#include "settings/app_settings.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "ui/command_ids.hpp"
#include "ui/edit_fields.hpp"
#include "ui/serial_ports.hpp"
#include "ui/ui_fonts.hpp"
#include "wiring/communication_settings.hpp"

namespace {

QLineEdit* DigitsEdit(const QString& text, QWidget* parent) {
  return DigitsOnly(new QLineEdit(text, parent));
}

// The number at the start of a list entry's text.
int64_t LeadingNumber(const QString& text) {
  return LeadingIntegerOrZero(text.toStdString());
}

// One row of label + field pairs, packed to the left.
QWidget* FieldRow(std::initializer_list<std::pair<QString, QWidget*>> pairs) {
  // The row, its labels and its layout are built without a parent; the stacked widget that
  // receives the row later becomes its owner.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (const auto& [label, field] : pairs) {
    // An empty label adds the field alone. The TCP row uses this to pass ipLabel_ and listenLabel_
    // as fields of their own, so that SwitchFields can hide a label together with its box.
    if (!label.isEmpty()) layout->addWidget(new QLabel(label));
    layout->addWidget(field);
  }
  layout->addStretch();
  return row;
}

}  // namespace

// The public controls are const pointers, so they are built in the initializer list, still without
// a parent; the layouts under body adopt them further down. The connection and the settings are
// held by reference and must outlive the panel.
ConnectionPanel::ConnectionPanel(ModbusConnection& connection, const AppSettings& settings,
                                 Submit submit, Submit submitDisconnect, QWidget* parent)
    : QGroupBox(Tr("Connection", "Verbindung"), parent),
      settingsButton(WithId(new QPushButton(Tr("Settings", "Einstellungen")), kIdSettings)),
      tcpButton(WithId(new QRadioButton("TCP"), kIdTcp)),
      rtuButton(WithId(new QRadioButton("RTU"), kIdRtu)),
      rtuOverTcpButton(WithId(new QRadioButton(Tr("RTU over TCP", "RTU über TCP")), kIdRtuOverTcp)),
      tlsButton(WithId(new QRadioButton("TLS"), kIdTls)),
      masterButton(WithId(new QRadioButton("Master"), kIdMaster)),
      slaveButton(WithId(new QRadioButton("Slave"), kIdSlave)),
      ipEdit(WithId(new QLineEdit("192.168.56.101"), kIdIpAddress)),
      portEdit(WithId(DigitsEdit("1502", nullptr), kIdTcpPort)),
      serialPortBox(WithId(new QComboBox, kIdSerialPort)),
      baudBox(WithId(new QComboBox, kIdBaudRate)),
      slaveIdEdit(WithId(new QLineEdit("1"), kIdSlaveId)),
      listenBox(WithId(new QComboBox, kIdListenAddress)),
      connectButton(WithId(new QPushButton(Tr("Connect", "Verbinden")), kIdConnect)),
      statusLabel(WithId(new QLabel(Tr("Disconnected", "Getrennt")), kIdStatusLine)),
      mqttLabel(new QLabel),
      connection_(connection),
      settings_(settings),
      submit_(std::move(submit)),
      submitDisconnect_(std::move(submitDisconnect)) {
  // The bold font is meant for the group box's title. Children inherit their parent's font, so
  // everything goes into body, which sets the normal one again.
  setFont(BoldFont());
  auto* body = new QWidget(this);
  body->setFont(NormalFont());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(body);

  // Two button groups, so the transport and the role are chosen independently.
  auto* transport = new QButtonGroup(this);
  // All the radio buttons end up under one parent, where Qt by default lets just one of them be
  // checked; without the groups, choosing "Slave" would clear "TCP".
  transport->addButton(tcpButton);
  transport->addButton(rtuButton);
  transport->addButton(rtuOverTcpButton);
  transport->addButton(tlsButton);
  tlsButton->setToolTip(
      Tr("Modbus/TCP Security: TLS with certificates (port 802); the files are "
         "in the settings",
         "Modbus/TCP Security: TLS mit Zertifikaten (Port 802); die Dateien "
         "stehen in den Einstellungen"));
  auto* role = new QButtonGroup(this);
  role->addButton(masterButton);
  role->addButton(slaveButton);
  tcpButton->setChecked(true);
  masterButton->setChecked(true);

  ipEdit->setMinimumWidth(150);
  portEdit->setMaximumWidth(70);
  // As slave the field takes a list of unit ids such as "1,2,10-12".
  slaveIdEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9, -]*"), slaveIdEdit));
  slaveIdEdit->setMaximumWidth(90);

  serialPortBox->setEditable(true);  // any device path can be typed, a pseudo-terminal too
  serialPortBox->setMinimumWidth(150);
  // Without NoInsert, pressing Enter would add each typed path to the list.
  serialPortBox->setInsertPolicy(QComboBox::NoInsert);
  for (const SerialPortChoice& port : SerialPortChoices()) {
    serialPortBox->addItem(QString::fromStdString(port.name));
    if (!port.about.empty()) {
      serialPortBox->setItemData(serialPortBox->count() - 1, QString::fromStdString(port.about),
                                 Qt::ToolTipRole);
    }
  }
  serialPortBox->setCurrentIndex(0);
  for (const char* rate : {"9600", "19200", "38400", "57600", "115200"}) baudBox->addItem(rate);
  baudBox->setCurrentIndex(0);

  QFont bold = BoldFont();
  connectButton->setFont(bold);
  connectButton->setMinimumSize(150, 44);

  listenBox->addItem(Tr("All addresses", "Alle Adressen"), QString());
  listenBox->addItem(Tr("Loopback only", "Nur Loopback"), QString("127.0.0.1"));
  for (const std::string& a : platform::LocalAddresses()) {
    // Loopback already has its entry above.
    if (a != "127.0.0.1") listenBox->addItem(QString::fromStdString(a), QString::fromStdString(a));
  }
  const QString stored = QString::fromStdString(settings.slave_listen_address);
  // A stored address this machine does not have at the moment still gets a row. Otherwise findData
  // would return -1, nothing would be selected, and the empty data read back would mean all
  // addresses instead of the one stored.
  if (listenBox->findData(stored) < 0) listenBox->addItem(stored, stored);  // not up now
  listenBox->setCurrentIndex(listenBox->findData(stored));
  // Narrow beside the IP field; the open list shows long IPv6 addresses whole.
  listenBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  listenBox->setMinimumContentsLength(8);
  listenBox->setMinimumWidth(125);
  listenBox->setToolTip(Tr("The address of this machine the slave listens on",
                           "Die Adresse dieses Rechners, auf der der Slave lauscht"));
  // As slave the listen address stands beside the IP field (which keeps a structure's address).
  ipLabel_ = new QLabel("IP:");
  listenLabel_ = new QLabel(Tr("Listen on:", "Lauschen auf:"));
  tcpFields_ = FieldRow(
      {{"", ipLabel_}, {"", ipEdit}, {"", listenLabel_}, {"", listenBox}, {"Port:", portEdit}});
  rtuFields_ = FieldRow({{"COM:", serialPortBox}, {"Baud:", baudBox}});
  fields_ = new QStackedWidget;
  fields_->addWidget(tcpFields_);
  fields_->addWidget(rtuFields_);

  auto* choices = new QHBoxLayout;
  choices->addWidget(tcpButton);
  choices->addWidget(rtuButton);
  choices->addWidget(rtuOverTcpButton);
  choices->addWidget(tlsButton);
  choices->addSpacing(24);
  choices->addWidget(masterButton);
  choices->addWidget(slaveButton);
  choices->addStretch();
  choices->addWidget(settingsButton);

  auto* address = new QHBoxLayout;
  address->addWidget(fields_);
  address->addSpacing(12);
  address->addWidget(new QLabel("Slave-ID:"));
  address->addWidget(slaveIdEdit);
  address->addStretch();
  address->addWidget(connectButton);

  statusLabel->setMinimumWidth(300);
  auto* grid = new QVBoxLayout(body);
  grid->setContentsMargins(8, 4, 8, 6);
  grid->setSpacing(4);
  grid->addLayout(choices);
  grid->addLayout(address);
  auto* status = new QHBoxLayout;
  status->addWidget(statusLabel, 1);
  status->addWidget(mqttLabel);
  // Stays hidden until ShowMqttStatus brings a text.
  mqttLabel->hide();
  grid->addLayout(status);

  // Brings the visible fields in line with the buttons checked above; setChecked alone does not do
  // it.
  SwitchFields();
}

void ConnectionPanel::SwitchFields() {
  // RTU has a page of its own; the other three transports share the TCP page.
  fields_->setCurrentWidget(rtuButton->isChecked() ? rtuFields_ : tcpFields_);
  // TLS has a port of its own: a switch to or from it moves the usual ports along, a port
  // typed by hand stays.
  const bool tls = tlsButton->isChecked();
  const QString port = portEdit->text();
  // From TCP with 1502 to TLS the field becomes 802, and back on TCP it becomes 502; a port such
  // as 5020 passes through both switches untouched.
  if (tls && !wasTls_ && (port == "502" || port == "1502")) portEdit->setText("802");
  if (!tls && wasTls_ && port == "802") portEdit->setText("502");
  // Stored only after both comparisons, which need the previous transport. A call that changes
  // just the role finds tls equal to wasTls_ and leaves the port alone, even a 502 typed while TLS
  // is chosen.
  wasTls_ = tls;
  const bool slave = slaveButton->isChecked();
  listenLabel_->setVisible(slave);
  listenBox->setVisible(slave);
}

uint8_t ConnectionPanel::UnitId() const {
  return static_cast<uint8_t>(IntegerOrZero(*slaveIdEdit));
}

bool ConnectionPanel::MasterChosen() const {
  return masterButton->isChecked();
}

void ConnectionPanel::SetStatus(const QString& text) {
  statusLabel->setText(text);
}

void ConnectionPanel::ShowMqttStatus(const QString& text) {
  mqttLabel->setText(text);
  mqttLabel->setVisible(!text.isEmpty());
}

ConnectionSettings ConnectionPanel::SettingsFromFields() const {
  ConnectionSettings s;
  // The buttons are asked in turn, and TCP is what remains when none of the other three is
  // checked.
  s.transport = rtuButton->isChecked()          ? ConnectionSettings::Transport::Rtu
                : rtuOverTcpButton->isChecked() ? ConnectionSettings::Transport::RtuOverTcp
                : tlsButton->isChecked()        ? ConnectionSettings::Transport::Tls
                                                : ConnectionSettings::Transport::Tcp;
  s.role = masterButton->isChecked() ? ConnectionSettings::Master : ConnectionSettings::Slave;
  // Blanks around a pasted address mean nothing; the engine resolves host names.
  s.ipAddress = ipEdit->text().trimmed().toStdString();
  s.port = static_cast<uint16_t>(IntegerOrZero(*portEdit));
  s.serialPort = serialPortBox->currentText().toStdString();
  s.baudRate = static_cast<uint32_t>(LeadingNumber(baudBox->currentText()));
  // The panel has no fields for the rest of the line: a structure's port taken over keeps its.
  if (takenLine_ && takenLine_->port == s.serialPort) {
    // The port is compared with the field's text at this moment. After a structure on COM3 is
    // taken over, typing COM4 leaves the record's own defaults in place, and typing COM3 again
    // brings the structure's line back.
    s.parity = takenLine_->parity;
    s.dataBits = takenLine_->dataBits;
    s.stopBits = takenLine_->stopBits;
  }
  s.unitId = UnitId();
  std::string error;
  // For a slave with "1,2,10-12" the units go into unitIds and the first of them replaces the
  // unitId read above. A list that does not parse raises no message here; ConnectOrDisconnect
  // parses it again to show the error.
  if (!s.IsMaster() && IsUnitList() &&
      ParseUnitList(slaveIdEdit->text().toStdString(), s.unitIds, error)) {
    s.unitId = s.unitIds.front();
  }
  if (!s.IsMaster()) {
    s.listenAddress = listenBox->currentData().toString().toStdString();
  }
  return s;
}

bool ConnectionPanel::IsUnitList() const {
  const QString text = slaveIdEdit->text();
  // One comma or hyphen is enough to make it a list. The field's validator limits the characters,
  // not their order, so "5-" can be typed and it is left to ParseUnitList to judge it.
  return text.contains(',') || text.contains('-');
}

ConnectionSettings ConnectionPanel::SettingsForConnect() const {
  // The fields come first, because the Communication settings are then applied to that same
  // record. settings_ is a reference, so a changed setting counts from the next connect on.
  ConnectionSettings s = SettingsFromFields();
  ApplyCommunicationSettings(settings_, s);
  return s;
}

void ConnectionPanel::Run(const Submit& submit, std::function<RequestResult()> work) {
  // Both locks are set before the work is handed over, so a second click cannot start another
  // request. Only ShowRequestResult releases them, so every submitted work must have its result
  // delivered there.
  busy_ = true;
  connectButton->setEnabled(false);
  submit(std::move(work));
}

void ConnectionPanel::ConnectOrDisconnect() {
  if (busy_) return;
  if (connected_) {
    SetStatus(Tr("Disconnecting…", "Trenne…"));
    // No new hand request may start on a connection that is going away.
    if (onButtonsChanged) onButtonsChanged(false, false);
    // A hand read or write waiting on a silent device fails at once.
    Run(submitDisconnect_, [&connection = connection_] {
      // This runs on the worker, so it captures the connection and not the panel: widgets may be
      // touched on the UI thread only.
      connection.Disconnect();
      RequestResult r;
      r.kind = RequestResult::Disconnect;
      r.ok = true;
      return r;
    });
    return;
  }
  // The checks from here on return before Run, so a refused connect leaves busy_ false and the
  // button enabled for another try.
  ConnectionSettings s = SettingsForConnect();
  std::vector<uint8_t> units;
  std::string error;
  if (!s.IsMaster() && IsUnitList() &&
      !ParseUnitList(slaveIdEdit->text().toStdString(), units, error)) {
    // The parse is repeated for its message alone; units is not used further, since the record
    // already holds a list that parses.
    SetStatus(QString::fromStdString(error));
    return;
  }
  // A mistyped address is named here and never reaches the network.
  HostText host;
  // Only a master on a TCP link dials the address in the IP field; a slave listens and a serial
  // line has no host. The parsed host is dropped, and the record keeps the text.
  if (s.IsMaster() && s.UsesTcpLink() && !ParseHostText(s.ipAddress, host, error)) {
    SetStatus(QString::fromStdString(error));
    return;
  }
  // slaveAccess writes into the record, so it has to run before the work below takes its copy. A
  // serial slave passes through it too.
  if (!s.IsMaster() && slaveAccess && !slaveAccess(s, error)) {
    SetStatus(QString::fromStdString(error));
    return;
  }
  // Reported only once the checks have passed, but before the outcome is known, so the address is
  // passed on even if the connect then fails.
  if (!s.IsMaster() && s.UsesTcpLink() && s.listenAddress != settings_.slave_listen_address &&
      onListenAddressUsed) {
    onListenAddressUsed(s.listenAddress);
  }
  SetStatus(Tr("Connecting…", "Verbinde…"));
  // Has to come before Run, as the worker may open the port at once. A failed connect is answered
  // with afterDisconnect, so what is done here can be undone there.
  if (beforeConnect) beforeConnect(s);
  Run(submit_, [&connection = connection_, s] {
    RequestResult r;
    r.kind = RequestResult::Connect;
    // The result carries the record that was used, since the fields may be edited while the
    // connect is under way.
    r.settings = s;
    r.ok = connection.Connect(s);
    return r;
  });
}

void ConnectionPanel::ShowConnectionStatus() {
  if (!connected_) {
    SetStatus(Tr("Disconnected", "Getrennt"));
    return;
  }
  // Describes the record the connection was opened with, not the radio buttons, which can be
  // changed while connected. A TLS slave reads "TLS Slave - Connected".
  const ConnectionSettings& s = connectedWith_;
  const QString transport = s.IsTcp()          ? QString("TCP ")
                            : s.IsTls()        ? QString("TLS ")
                            : s.IsRtuOverTcp() ? Tr("RTU over TCP ", "RTU über TCP ")
                                               : QString("RTU ");
  SetStatus(transport + (s.IsMaster() ? "Master" : "Slave") + Tr(" - Connected", " - Verbunden"));
}

void ConnectionPanel::ShowRequestResult(const RequestResult& result) {
  // Cleared before the callbacks, so that they find the panel ready for a new request.
  busy_ = false;
  connectButton->setEnabled(true);
  if (result.kind == RequestResult::Disconnect) {
    connected_ = false;
    connectButton->setText(Tr("Connect", "Verbinden"));
    ShowConnectionStatus();
    if (afterDisconnect) afterDisconnect();
    return;
  }
  if (!result.ok) {
    // connected_ is still false here, because a connect is started only while disconnected.
    SetStatus(Tr("Connection failed", "Verbindung fehlgeschlagen"));
    if (afterDisconnect) afterDisconnect();
    return;
  }
  connected_ = true;
  // Must be set before ShowConnectionStatus, which builds its text from it.
  connectedWith_ = result.settings;
  connectButton->setText(Tr("Disconnect", "Trennen"));
  ShowConnectionStatus();
  // Write is enabled in both roles, Read and cyclic Start only as master.
  if (onButtonsChanged) onButtonsChanged(true, result.settings.IsMaster());
  if (onConnected) onConnected(result.settings);
}

void ConnectionPanel::TakeOverStructure(const Modbus::ModbusStructure& structure) {
  if (busy_) return;
  slaveIdEdit->setText(QString::number(structure.unitId));
  if (structure.IsSerial()) {
    serialPortBox->setEditText(QString::fromStdString(structure.serialPort));
    const QString baud = QString::number(structure.baudRate);
    // The baud box is not editable, so setCurrentText can select only a rate in the list; 4800,
    // for instance, is appended first.
    if (baudBox->findText(baud) < 0) baudBox->addItem(baud);  // a rate the list does not offer
    baudBox->setCurrentText(baud);
    takenLine_ =
        TakenLine{structure.serialPort, structure.parity, structure.dataBits, structure.stopBits};
    rtuButton->setChecked(true);
  } else {
    ipEdit->setText(QString::fromStdString(structure.ip));
    portEdit->setText(QString::number(structure.port));
    tcpButton->setChecked(true);
  }
  SwitchFields();
  if (showRegisterTab) showRegisterTab();
  // This is the same toggle as the button: with a connection open it disconnects, and the fields
  // filled in above serve the next connect. The role stays as chosen.
  ConnectOrDisconnect();
}
