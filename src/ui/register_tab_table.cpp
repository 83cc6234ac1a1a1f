// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's data table: the block of the last read, the cyclic poll that feeds it, the
// address notation, and copying and exporting the table.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "engine/modbus_connection.hpp"
#include "model/typed_write.hpp"
#include "model/value_decoding.hpp"
#include "monitoring/structure_poll.hpp"
#include "platform/atomic_file.hpp"
#include "settings/app_settings.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/event_poster.hpp"
#include "ui/poll_view.hpp"
#include "ui/prompt.hpp"
#include "ui/register_tab.hpp"
#include "ui/register_tab_fields.hpp"
#include "wiring/communication_settings.hpp"

namespace {

using Modbus::CodeByte;
using Modbus::FunctionCode;

}  // namespace

// The code comes from the read list's current entry, with FC 3 as the fallback. StartCyclicPoll
// takes it once and keeps it for the whole poll, while SetNotation and PanelConfig ask for it
// anew.
FunctionCode RegisterTab::ReadFunctionCode() const {
  return register_tab::SelectedFunction(readFunctionBox, FunctionCode::ReadHoldingRegisters);
}

// A type chosen in the write-as list decides the code, whatever the write function list shows.
// Entry 0 of that list means no type, so the entries are shifted by one against kWriteAsTypes:
// index 1 is kWriteAsTypes[0].
FunctionCode RegisterTab::WriteFunctionCode() const {
  if (writeAsBox->currentIndex() > 0) {
    return register_tab::TypedWriteCode(kWriteAsTypes[writeAsBox->currentIndex() - 1]);
  }
  return register_tab::SelectedFunction(writeFunctionBox, FunctionCode::WriteSingleRegister);
}

// The reason goes to both the status line and the log, so it can still be read there once a later
// status has replaced it.
void RegisterTab::Refuse(const QString& why) {
  panel_.SetStatus(why);
  AppendLog("[Master] " + why + "\r\n");
}

// The text is read in the table's current notation, and the function code goes along because the
// parser takes both. On false the user has already been told through Refuse, so a caller just
// returns and leaves address unused.
bool RegisterTab::StartAddress(const QLineEdit* edit, FunctionCode functionCode,
                               uint16_t& address) {
  std::string error;
  if (ParseAddress(edit->text().toStdString(), Notation(), CodeByte(functionCode), address,
                   error)) {
    return true;
  }
  Refuse(QString::fromStdString(error));
  return false;
}

// The limit depends on what the code reads, since bits are packed more tightly than 16-bit
// registers. A count of 200 passes for a code that reads bits and is refused for one that reads
// registers. As in StartAddress, a refusal has been reported when this returns false.
bool RegisterTab::CountAllowed(FunctionCode functionCode, uint16_t count) {
  if (Modbus::ReadsBits(functionCode)) {
    if (count <= kMaxBits) return true;
    Refuse(Tr("The count must lie between 1 and 2000 bits.",
              "Die Anzahl muss zwischen 1 und 2000 Bits liegen."));
    return false;
  }
  if (count <= kMaxRegisters) return true;
  Refuse(Tr("The count must lie between 1 and 125 registers.",
            "Die Anzahl muss zwischen 1 und 125 Registern liegen."));
  return false;
}

// The notation the table shows its addresses in; the start fields are read in it too.
AddressNotation RegisterTab::Notation() const {
  // The model holds the only copy used here, so changing it there changes at once how the start
  // fields are parsed.
  return dataTable->model().notation();
}

QString RegisterTab::Address(uint16_t address, FunctionCode functionCode) const {
  return QString::fromStdString(FormatAddress(address, Notation(), CodeByte(functionCode)));
}

// Switches the table, the start fields and the poll views together, then stores the choice. Both
// fields are converted by parsing in the old notation and formatting in the next one, each with
// the code of its own side, read or write.
void RegisterTab::SetNotation(int index) {
  const AddressNotation next = NotationFromSetting(index);
  if (next == Notation()) return;
  // The start fields keep meaning the same address; one that does not parse stays as typed.
  for (auto [edit, code] : {std::pair{readStartEdit, ReadFunctionCode()},
                            std::pair{writeStartEdit, WriteFunctionCode()}}) {
    uint16_t address = 0;
    std::string error;
    if (ParseAddress(edit->text().toStdString(), Notation(), CodeByte(code), address, error)) {
      edit->setText(QString::fromStdString(FormatAddress(address, next, CodeByte(code))));
    }
  }
  // This must come after the fields are converted: Notation() reads the model, so an earlier
  // switch would parse the old texts in the new notation.
  dataTable->model().SetNotation(next);
  for (PollViewWidget* view : Views()) view->SetNotation(next);
  settings_.address_notation = static_cast<int32_t>(next);
  // Without a storage the choice still holds in memory for this run.
  if (settingsStorage_ != nullptr) SaveSettings(*settingsStorage_, settings_);
}

// Type and byte order are cast straight from the list positions, so the entries of both boxes must
// stay in the order of their enums. The format is the model's default one, and the refresh shows
// the present block in it.
void RegisterTab::UpdateTableFormat() {
  dataTable->model().SetDefaultFormat(
      {static_cast<Modbus::DataType>(dataTypeBox->currentIndex()),
       static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex())},
      Scale(), DoubleOrZero(*offsetEdit));
  dataTable->Refresh();
}

// The values are moved into the model, so a caller that still needs them passes a copy, as
// ShowPollResults does.
void RegisterTab::ShowTableBlock(uint16_t start, FunctionCode functionCode, bool bits,
                                 std::vector<uint16_t> values) {
  dataTable->model().ShowBlock(start, CodeByte(functionCode), bits, std::move(values));
  dataTable->Refresh();
}

void RegisterTab::ShowTableFailure(const QString& why) {
  dataTable->model().ShowFailure(why);
  dataTable->Refresh();
}

// Turns the first value field into the registers of the chosen type. It may be called only while
// the write-as list stands on a type: entry 0 would index kWriteAsTypes with -1. On false the
// cause has been reported and note is not set.
bool RegisterTab::TypedRegisters(std::vector<uint16_t>& registers, QString& note) {
  const Modbus::DataType type = kWriteAsTypes[writeAsBox->currentIndex() - 1];
  const auto order = static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex());
  std::string error;
  const std::string text = valueEdits[0]->text().trimmed().toStdString();
  if (!EncodeTypedValue(text, type, order, Scale(), DoubleOrZero(*offsetEdit), registers, error)) {
    Refuse(QString::fromStdString(error));
    return false;
  }
  // The three texts are filled in by one call, so a percent sign with a digit in a typed value is
  // not taken for a further place marker. The note reads like "type order = 12.5".
  note = QString("%1 %2 = %3")
             .arg(DataTypeName(type), byteOrderBox->currentText(), QString::fromStdString(text));
  return true;
}

void RegisterTab::OnTableCommand(int id) {
  if (id == kIdTableCopy) dataTable->CopyRows();
  if (id == kIdTableExportCsv) ExportTableCsv();
}

void RegisterTab::ExportTableCsv() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("CSV files", "CSV-Dateien"), "*.csv"}}, "csv");
  // An empty path means the user closed the file dialog without choosing, which is no error and
  // needs no message.
  if (path.isEmpty()) return;
  if (!platform::WriteFileAtomically(PathOf(path), dataTable->model().Csv())) {
    prompt_.Message(window(), Tr("CSV export failed.", "CSV-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("CSV exported.", "CSV exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}

// Checks the fields, takes a snapshot of them, then gives the engine what to read, how to read it,
// where results go and how to reconnect, and starts it last. A refusal on the way returns before
// the engine is touched.
void RegisterTab::StartCyclicPoll() {
  if (stopping_) return;
  const FunctionCode fc = ReadFunctionCode();
  if (!Modbus::ReadsBits(fc) && !Modbus::HasKind(fc, Modbus::FunctionKind::ReadRegisters)) {
    Refuse(Tr("The cyclic poll reads with FC 1 to FC 4.",
              "Das zyklische Polling liest mit FC 1 bis FC 4."));
    return;
  }
  uint16_t a = 0;
  const uint16_t n = Count();
  // The address is checked first and the count only if it passes, so the user gets one reason at a
  // time.
  if (!StartAddress(readStartEdit, fc, a) || !CountAllowed(fc, n)) return;
  const int64_t typed = IntegerOrZero(*intervalEdit);
  // Short intervals are raised to 100: a typed 20 becomes 100, while 250 stays.
  const uint32_t interval = std::max<uint32_t>(static_cast<uint32_t>(typed), 100);
  const uint8_t unit = panel_.UnitId();

  // The engine hands the block back as it was read (RAW); the tab decodes the first value and
  // fills the table from it.
  Modbus::ModbusDetail detail;
  detail.id = 1;
  detail.name = "Poll";
  detail.dataType = Modbus::DataType::RAW;
  // The whole block is one detail with n elements, so a cycle makes one read and yields one
  // result.
  detail.arraySize = n;
  detail.registerAddress = a;
  detail.functionCode = CodeByte(fc);
  // What the poll was started with is kept, because ShowPollResults decodes and labels later
  // cycles from these members. Editing the fields during a poll therefore cannot put a wrong
  // address or type on its values.
  pollDecode_ = DetailFromFields(n);
  pollFunction_ = fc;
  pollStart_ = a;

  pollEngine_.SetDetails({detail});
  // The reader holds unit, count and code by value and so never looks at the widgets. The
  // connection is held by reference and must outlive the poll.
  pollEngine_.SetReader([&connection = connection_, unit, n, fc](const Modbus::ModbusDetail& d,
                                                                 std::vector<uint16_t>& registers) {
    return connection.Read(fc, unit, d.registerAddress, n, registers);
  });
  // The sink only posts the results, and the table and fields are updated later in
  // ShowPollResults. It owns a copy of the poster handle rather than reaching through the tab.
  pollEngine_.SetResultSink([poster = poster_](const std::vector<Modbus::PollingResult>& results) {
    poster->PostPollResults(1, results);
  });
  // A master's lost link comes back with the record it was opened with, under the
  // Communication settings of now (the back-off's limit among them); the log tells.
  PollEngine::Reconnect reconnect;
  // When the panel is not set to master, the engine gets an empty reconnect, which also replaces
  // one left from an earlier poll.
  if (panel_.MasterChosen()) {
    ConnectionSettings reopenWith = connection_.LastSettings();
    ApplyCommunicationSettings(settings_, reopenWith);
    reconnect = ReconnectFor(connection_, reopenWith, [poster = poster_](const std::string& line) {
      poster->PostLog(line);
    });
  }
  pollEngine_.SetReconnect(std::move(reconnect));
  // The buttons change only after a successful start, so a poll that did not start leaves Start
  // usable.
  if (!pollEngine_.Start(interval)) return;
  startButton->setEnabled(false);
  stopButton->setEnabled(true);
}

// Shows one cycle of the Register tab's own poll, which has a single detail, so only the first
// result counts. Success and failure each update the decoded field or clear it, and the table
// follows.
void RegisterTab::ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
  if (stopping_) return;  // a late cycle of a poll being stopped
  if (results.empty()) return;
  const Modbus::PollingResult& first = results.front();
  // This is null when the result holds anything but raw registers, which is then treated like a
  // failed read.
  const auto* block = std::get_if<std::vector<uint16_t>>(&first.value);
  if (!first.ok || block == nullptr) {
    // A failed cycle says so: the last good value would look current.
    ClearValueFields();
    const QString why = Tr("Cyclic read failed", "Zyklisches Lesen fehlgeschlagen");
    panel_.SetStatus(why);
    ShowTableFailure(why + Tr(" – see the protocol log", " – siehe Protokoll"));
    pollFailShown_ = true;
    return;
  }
  const bool bits = Modbus::ReadsBits(pollFunction_);
  // The decoded field shows the first bit or the first value only, while the table below gets the
  // whole block.
  const QString text =
      bits ? QString((*block)[0] != 0 ? "ON" : "OFF")
           : QString::fromStdString(formatValue(decodeRegisters(*block, pollDecode_), pollDecode_));
  decodedEdit->setText(text);
  AppendLog("[Poll] " + text + "\r\n");
  ShowTableBlock(pollStart_, pollFunction_, bits, *block);
  // The idle status comes back only on the first good cycle after a failure, so other status texts
  // are not overwritten in every cycle.
  if (pollFailShown_) {
    pollFailShown_ = false;
    ShowIdleStatus();
  }
}
