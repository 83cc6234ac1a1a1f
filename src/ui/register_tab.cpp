#include "ui/register_tab.hpp"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

#include "engine/modbus_connection.hpp"
#include "model/value_decoding.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/edit_fields.hpp"
#include "ui/event_poster.hpp"
#include "ui/log_box.hpp"
#include "ui/ui_fonts.hpp"
#include "ui/value_lists.hpp"

namespace {

enum WriteFunction { kFc05, kFc06, kFc0F, kFc10 };
enum ReadFunction { kFc01, kFc02, kFc03, kFc04, kFc17, kFc18 };

QLineEdit* Edit(const QString& text, bool digitsOnly, int width = 0) {
  auto* edit = new QLineEdit(text);
  if (digitsOnly) DigitsOnly(edit);
  if (width > 0) edit->setMaximumWidth(width);
  return edit;
}

QLineEdit* ReadOnlyEdit(const QString& text, int width = 0) {
  QLineEdit* edit = Edit(text, false, width);
  edit->setReadOnly(true);
  return edit;
}

QComboBox* List(std::initializer_list<const char*> entries, int selected) {
  auto* box = new QComboBox;
  for (const char* e : entries) box->addItem(e);
  box->setCurrentIndex(selected);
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
  row->addStretch();
  return row;
}

// A field read as a decimal integer, modulo 65536 (so "-1" is 65535).
uint16_t Field16(const QLineEdit* edit) {
  return static_cast<uint16_t>(IntegerOrZero(*edit));
}

QString Num(unsigned value) {
  return QString::number(value);
}

}  // namespace

RegisterTab::RegisterTab(ModbusConnection& connection, PollEngine& pollEngine,
                         ConnectionPanel& panel, std::shared_ptr<EventPoster> poster,
                         QWidget* parent)
    : QWidget(parent),
      writeFunctionBox(List({"FC05 Write Single Coil", "FC06 Write Single Register",
                             "FC0F Write Multiple Coils", "FC10 Write Multiple Registers"},
                            kFc06)),
      writeStartEdit(Edit("0", true, 70)),
      writeButton(WithId(new QPushButton(Tr("Write", "Schreiben")), kIdWrite)),
      readFunctionBox(
          List({"FC01 Read Coils", "FC02 Read Discrete Inputs", "FC03 Read Holding Registers",
                "FC04 Read Input Registers", "FC17 Read/Write Multiple", "FC18 Read FIFO Queue"},
               kFc03)),
      readStartEdit(Edit("0", true, 70)),
      countEdit(Edit("4", true, 50)),
      readButton(WithId(new QPushButton(Tr("Read", "Lesen")), kIdRead)),
      dataTypeBox(new QComboBox),
      byteOrderBox(new QComboBox),
      scaleEdit(Edit("1.0", false, 70)),
      offsetEdit(Edit("0.0", false, 70)),
      decodedEdit(ReadOnlyEdit("")),
      intervalEdit(Edit("1000", true, 80)),
      startButton(WithId(new QPushButton(Tr("Start", "Starten")), kIdCyclicStart)),
      stopButton(WithId(new QPushButton(Tr("Stop", "Stoppen")), kIdCyclicStop)),
      connection_(connection),
      pollEngine_(pollEngine),
      panel_(panel),
      poster_(std::move(poster)) {
  for (auto& edit : valueEdits) edit = Edit("0", false, 80);
  for (auto& edit : regEdits) edit = ReadOnlyEdit("0", 80);
  AddDataTypes(dataTypeBox);
  dataTypeBox->setCurrentIndex(static_cast<int>(Modbus::DataType::UINT16));
  AddByteOrders(byteOrderBox);

  writeButton->setEnabled(false);
  readButton->setEnabled(false);
  stopButton->setEnabled(false);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 8, 8, 8);
  page->addWidget(BuildWriteGroup());
  page->addWidget(BuildReadGroup());
  page->addWidget(BuildPollGroup());
  page->addWidget(BuildLogGroup(), 1);
}

QWidget* RegisterTab::BuildWriteGroup() {
  auto* box = new QGroupBox(
      Tr("Write Registers (FC05/FC06/FC0F/FC10)", "Register schreiben (FC05/FC06/FC0F/FC10)"));
  auto* layout = new QVBoxLayout(box);
  QHBoxLayout* first =
      Row({{"FC:", writeFunctionBox}, {Tr("Start Addr.:", "Startadr.:"), writeStartEdit}});
  first->addWidget(writeButton);
  layout->addLayout(first);
  layout->addLayout(Row({{Tr("Value 1:", "Wert 1:"), valueEdits[0]},
                         {Tr("Value 2:", "Wert 2:"), valueEdits[1]},
                         {Tr("Value 3:", "Wert 3:"), valueEdits[2]},
                         {Tr("Value 4:", "Wert 4:"), valueEdits[3]}}));
  return box;
}

QWidget* RegisterTab::BuildReadGroup() {
  auto* box = new QGroupBox(Tr("Read Registers (FC01/FC02/FC03/FC04/FC17/FC18)",
                               "Register lesen (FC01/FC02/FC03/FC04/FC17/FC18)"));
  auto* layout = new QVBoxLayout(box);
  QHBoxLayout* first = Row({{"FC:", readFunctionBox},
                            {Tr("Start Addr.:", "Startadr.:"), readStartEdit},
                            {Tr("Count:", "Anz.:"), countEdit}});
  first->addWidget(readButton);
  layout->addLayout(first);
  layout->addLayout(Row({{Tr("Data Type:", "Datentyp:"), dataTypeBox},
                         {"Byteorder:", byteOrderBox},
                         {"Scale:", scaleEdit},
                         {"Offset:", offsetEdit}}));
  auto* decoded = new QHBoxLayout;
  decoded->addWidget(new QLabel(Tr("Decoded:", "Dekodiert:")));
  decoded->addWidget(decodedEdit, 1);
  layout->addLayout(decoded);
  layout->addLayout(Row({{"Reg 1:", regEdits[0]},
                         {"Reg 2:", regEdits[1]},
                         {"Reg 3:", regEdits[2]},
                         {"Reg 4:", regEdits[3]}}));
  return box;
}

QWidget* RegisterTab::BuildPollGroup() {
  QWidget* body = nullptr;
  QGroupBox* box = BoldGroupBox(Tr("Cyclic Polling", "Zyklisches Polling"), body);
  auto* layout = new QVBoxLayout(body);
  QHBoxLayout* row = Row({{Tr("Interval (ms):", "Intervall (ms):"), intervalEdit}});
  row->insertWidget(row->count() - 1, startButton);
  row->insertWidget(row->count() - 1, stopButton);
  layout->addLayout(row);
  return box;
}

QWidget* RegisterTab::BuildLogGroup() {
  QWidget* body = nullptr;
  QGroupBox* box = BoldGroupBox(Tr("Protocol Log", "Protokoll"), body);
  auto* layout = new QVBoxLayout(body);
  log_ = new LogBox;
  layout->addWidget(log_);
  return box;
}

void RegisterTab::EnableButtons(bool write, bool read) {
  writeButton->setEnabled(write);
  readButton->setEnabled(read);
  startButton->setEnabled(read);
}

void RegisterTab::AppendLog(const QString& text) {
  log_->Append(poster_->TakePendingLog());
  log_->Append(text);
}

void RegisterTab::ShowLog(LogEvent& event) {
  QElapsedTimer slice;
  slice.start();
  bool more = true;
  while (more) {
    log_->Append(poster_->TakeLogLines(event, kLogChunkLines, more));
    if (more && slice.elapsed() >= kLogSliceMs) {
      poster_->RepostLog(event);
      return;
    }
  }
}

uint16_t RegisterTab::Count() const {
  const uint16_t n = Field16(countEdit);
  return n == 0 ? 4 : n;
}

double RegisterTab::Scale() const {
  const double scale = DoubleOrZero(*scaleEdit);
  return scale == 0 ? 1.0 : scale;
}

Modbus::ModbusDetail RegisterTab::DetailFromFields(uint16_t count) const {
  Modbus::ModbusDetail d;
  d.dataType = static_cast<Modbus::DataType>(dataTypeBox->currentIndex());
  d.byteOrder = static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex());
  d.arraySize = count;
  d.scale = Scale();
  d.offset = DoubleOrZero(*offsetEdit);
  return d;
}

void RegisterTab::Write() {
  const uint16_t a = Field16(writeStartEdit);
  const uint8_t unit = panel_.UnitId();
  std::vector<uint16_t> values;
  for (const QLineEdit* edit : valueEdits) values.push_back(Field16(edit));

  if (!panel_.MasterChosen()) {
    // One call, so a remote master sees all four new values or none.
    connection_.bank().SetHoldingRegisters(a, values);
    AppendLog("[Slave] Lokale Register ab Adresse " + Num(a) + " gesetzt\r\n");
    return;
  }

  bool ok = false;
  QString line;
  switch (writeFunctionBox->currentIndex()) {
    case kFc05: {
      const bool on = values[0] != 0;
      ok = connection_.WriteSingleCoil(unit, a, on);
      line = ok ? "[Master] FC05 Coil " + Num(a) + (on ? " = ON\r\n" : " = OFF\r\n")
                : "[Master] FC05 FEHLER – Coil " + Num(a) + " nicht geschrieben\r\n";
      break;
    }
    case kFc0F: {
      std::vector<bool> bits;
      for (uint16_t v : values) bits.push_back(v != 0);
      ok = connection_.WriteMultipleCoils(unit, a, bits);
      line = ok ? "[Master] FC0F 4 Coils geschrieben ab " + Num(a) + "\r\n"
                : "[Master] FC0F FEHLER – Coils ab " + Num(a) + " nicht geschrieben\r\n";
      break;
    }
    case kFc10:
      ok = connection_.WriteMultipleRegisters(unit, a, values);
      line = ok ? "[Master] FC10 4 Register geschrieben ab " + Num(a) + "\r\n"
                : "[Master] FC10 FEHLER – Register ab " + Num(a) + " nicht geschrieben\r\n";
      break;
    default:  // FC06
      ok = connection_.WriteSingleRegister(unit, a, values[0]);
      line = ok ? "[Master] FC06 Register " + Num(a) + " = " + Num(values[0]) + "\r\n"
                : "[Master] FC06 FEHLER – Register " + Num(a) + " nicht geschrieben (Wert war " +
                      Num(values[0]) + ")\r\n";
      break;
  }
  AppendLog(line);
  if (!ok) {
    panel_.SetStatus(Tr("Write failed – device did not respond",
                        "Schreiben fehlgeschlagen – Gerät hat nicht geantwortet"));
  }
}

void RegisterTab::Read() {
  const uint16_t a = Field16(readStartEdit);
  const uint8_t unit = panel_.UnitId();
  const uint16_t n = Count();
  const int function = readFunctionBox->currentIndex();

  if (function == kFc01 || function == kFc02) {
    std::vector<bool> bits;
    const bool ok = function == kFc01 ? connection_.ReadCoils(unit, a, n, bits)
                                      : connection_.ReadDiscreteInputs(unit, a, n, bits);
    if (!ok) {
      AppendLog("[Master] Lesen fehlgeschlagen!\r\n");
      return;
    }
    for (size_t i = 0; i < std::min<size_t>(bits.size(), regEdits.size()); ++i) {
      regEdits[i]->setText(bits[i] ? "1" : "0");
    }
    AppendLog("[Master] Bits gelesen ab " + Num(a) + "\r\n");
    if (!bits.empty()) decodedEdit->setText(bits[0] ? "ON" : "OFF");
    return;
  }

  std::vector<uint16_t> regs;
  bool ok = false;
  switch (function) {
    case kFc04:
      ok = connection_.ReadInputRegisters(unit, a, n, regs);
      break;
    case kFc17:
      // Writes one register of 0 at the read address before reading.
      ok = connection_.ReadWriteMultipleRegisters(unit, a, n, a, {0}, regs);
      break;
    case kFc18:
      ok = connection_.ReadFifoQueue(unit, a, regs);
      break;
    default:  // FC03, or no entry selected
      ok = connection_.ReadHoldingRegisters(unit, a, n, regs);
      break;
  }
  if (!ok) {
    AppendLog("[Master] Lesen fehlgeschlagen!\r\n");
    return;
  }
  for (size_t i = 0; i < std::min(regs.size(), regEdits.size()); ++i) {
    regEdits[i]->setText(Num(regs[i]));
  }
  const Modbus::ModbusDetail detail = DetailFromFields(n);
  const size_t take = std::min(regs.size(), static_cast<size_t>(registerCountFor(detail)));
  const std::string text =
      formatValue(decodeRegisters(std::span(regs.data(), take), detail), detail);
  decodedEdit->setText(QString::fromStdString(text));
  AppendLog("[Master] Gelesen ab " + Num(a) + ": " + QString::fromStdString(text) + "\r\n");
}

void RegisterTab::StartCyclicPoll() {
  const int64_t typed = IntegerOrZero(*intervalEdit);
  const uint32_t interval = std::max<uint32_t>(static_cast<uint32_t>(typed), 100);
  const uint16_t n = Count();
  const uint8_t unit = panel_.UnitId();

  Modbus::ModbusDetail detail = DetailFromFields(n);
  detail.id = 1;
  detail.name = "Poll";
  detail.registerAddress = Field16(readStartEdit);
  detail.functionCode = 3;

  pollEngine_.SetDetails({detail});
  // Always holding registers, whatever the read function list shows.
  pollEngine_.SetReader([&connection = connection_, unit, n](const Modbus::ModbusDetail& d,
                                                             std::vector<uint16_t>& registers) {
    return connection.ReadHoldingRegisters(unit, d.registerAddress, n, registers);
  });
  pollEngine_.SetResultSink([poster = poster_](const std::vector<Modbus::PollingResult>& results) {
    poster->PostPollResults(1, results);
  });
  if (!pollEngine_.Start(interval)) return;
  startButton->setEnabled(false);
  stopButton->setEnabled(true);
}

void RegisterTab::StopCyclicPoll() {
  pollEngine_.Stop();
  startButton->setEnabled(true);
  stopButton->setEnabled(false);
}

void RegisterTab::ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
  if (results.empty() || !results.front().ok) return;
  const QString text = QString::fromStdString(results.front().displayText);
  decodedEdit->setText(text);
  AppendLog("[Poll] " + text + "\r\n");
}

void RegisterTab::ShowSlaveWrite(uint16_t start, const std::vector<uint16_t>& values) {
  const uint16_t a = Field16(readStartEdit);
  for (size_t i = 0; i < values.size(); ++i) {
    // Taken modulo 65536 like the bank's addresses, so a write that wraps past 65535 mirrors too.
    const auto k = static_cast<uint16_t>(start + i - a);
    if (k < regEdits.size()) regEdits[k]->setText(Num(values[i]));
  }
}
