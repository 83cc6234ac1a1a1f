// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's hand requests: Read and Write start on the request worker, their results
// come back through WM_APP_REQUEST_RESULT.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <optional>
#include <span>

#include "engine/modbus_connection.hpp"
#include "model/value_decoding.hpp"
#include "text/language.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/log_box.hpp"
#include "ui/poll_view.hpp"
#include "ui/register_tab.hpp"
#include "ui/register_tab_fields.hpp"
#include "ui/unit_scan.hpp"

namespace {

using namespace register_tab;
using Modbus::FunctionCode;

// FC17's write part: Value 1 up to the last value field that is not empty. Nothing when all are
// empty or one before the last filled one is: a register the user left empty is never written.
std::optional<std::vector<uint16_t>> ValuesTyped(const std::array<QLineEdit*, 4>& edits) {
  size_t count = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    // Ends as the position after the last filled field. "7", "9", "", "" gives 2 and both values;
    // "7", "", "9", "" gives 3, and the loop below then meets the gap and returns nothing.
    if (!edits[i]->text().trimmed().isEmpty()) count = i + 1;
  }
  if (count == 0) return std::nullopt;
  std::vector<uint16_t> values;
  for (size_t i = 0; i < count; ++i) {
    if (edits[i]->text().trimmed().isEmpty()) return std::nullopt;
    values.push_back(Field16(edits[i]));
  }
  return values;
}

// Runs on the request worker and uses r both ways: the address, count and function come in, the
// registers or bits go out. FC17 is tested first because it alone also carries a write part.
bool RunRead(ModbusConnection& c, uint8_t unit, RequestResult& r) {
  const uint16_t a = r.address;
  const auto n = static_cast<uint16_t>(r.detail.arraySize);
  if (r.function == FunctionCode::ReadWriteMultipleRegisters) {
    return c.ReadWriteMultipleRegisters(unit, a, n, r.writeAddress, r.written, r.registers);
  }
  if (!Modbus::ReadsBits(r.function)) return c.Read(r.function, unit, a, n, r.registers);
  std::vector<uint16_t> words;
  if (!c.Read(r.function, unit, a, n, words)) return false;
  // The connection delivers one word per bit; ShowReadResult looks for bit functions in r.bits,
  // not in r.registers.
  r.bits.assign(words.begin(), words.end());
  return true;
}

}  // namespace

// Takes one of three ways: a function with fields of its own goes to the Device panel, a slave
// sets its own register bank at once, and a master sends a request through the worker. Address and
// value are checked before the last two, so a refused input changes nothing.
void RegisterTab::Write() {
  // Entry 0 is the raw registers; each later one is a data type. A typed write does not follow the
  // function list, so the Device panel's codes are skipped for it below.
  const bool typed = writeAsBox->currentIndex() > 0;
  const bool master = panel_.MasterChosen();
  if (const auto code = SelectedFunction(writeFunctionBox, FunctionCode::WriteSingleRegister);
      master && !typed && HasDeviceFields(code)) {
    // If this changes the entry, ShowDeviceFields runs before the next line and the request goes
    // out with the row's starting texts. If the entry was already chosen, no signal comes and the
    // typed fields are used.
    deviceFunctionBox->setCurrentIndex(deviceFunctionBox->findData(Modbus::CodeByte(code)));
    SendDeviceRequest();  // with the Device window's fields for it
    return;
  }
  uint16_t a = 0;
  // As slave the holding registers of the bank are set, whatever the function list shows.
  if (!StartAddress(writeStartEdit,
                    master ? WriteFunctionCode() : FunctionCode::WriteMultipleRegisters, a)) {
    return;
  }
  std::vector<uint16_t> values;
  QString note;
  if (typed) {
    // Refused here, before anything is sent, when the value does not fit the type.
    if (!TypedRegisters(values, note)) return;
  } else {
    // All four fields are taken whatever the function; the coil message in ShowWriteResult and the
    // cut to one register below rely on that.
    for (const QLineEdit* edit : valueEdits) values.push_back(Field16(edit));
  }

  if (!master) {
    // One call, so a remote master sees all new values or none.
    connection_.bank().SetHoldingRegisters(a, values);
    AppendLog("[Slave] Lokale Register ab Adresse " +
              Address(a, FunctionCode::WriteMultipleRegisters) + " gesetzt\r\n");
    return;
  }
  // Tested only after the slave's branch, which sends no request and so need not wait for one.
  if (writeBusy_) return;

  RequestResult request;
  request.kind = RequestResult::Write;
  request.function = WriteFunctionCode();
  request.address = a;
  request.registers = std::move(values);
  request.note = note.toStdString();
  if (request.function == FunctionCode::WriteSingleRegister && fc16OnlyBox->isChecked()) {
    // For devices that take only FC 16: the one register goes out as FC 16, never as FC 6.
    request.function = FunctionCode::WriteMultipleRegisters;
    // The raw values still hold all four fields here. Uncut, a 5 in Value 1 would go out together
    // with Values 2 to 4 and overwrite the three registers that follow.
    request.registers.resize(1);
  }
  // Only a Write result arriving in ShowRequestResult clears this, so no early return may follow
  // it.
  writeBusy_ = true;
  panel_.SetStatus(Tr("Writing…", "Schreibe…"));
  Run([&connection = connection_, unit = panel_.UnitId(), request] {
    // The captured request is const inside the lambda, so a copy takes the outcome and carries the
    // address, values and note back for the log line.
    RequestResult r = request;
    r.ok = connection.Write(r.function, unit, r.address, r.registers);
    return r;
  });
}

void RegisterTab::Read() {
  if (readBusy_) return;
  // This way leaves readBusy_ alone: the result comes back with kind Device, which clears only
  // deviceBusy_.
  if (HasDeviceFields(ReadFunctionCode())) {
    deviceFunctionBox->setCurrentIndex(
        deviceFunctionBox->findData(Modbus::CodeByte(ReadFunctionCode())));
    SendDeviceRequest();  // with the Device window's fields for it
    return;
  }
  RequestResult request;
  request.kind = RequestResult::Read;
  request.function = ReadFunctionCode();
  if (!StartAddress(readStartEdit, request.function, request.address)) return;
  // Both checks have already told the user why when they return false. For FC03, 125 registers
  // pass and 126 are refused.
  if (!CountAllowed(request.function, Count())) return;
  // The decoding settings travel with the request, so changing the type or scale while it runs
  // does not alter how its answer is shown.
  request.detail = DetailFromFields(Count());

  if (request.function == FunctionCode::ReadWriteMultipleRegisters) {
    // The write part of FC17 is what the write group holds, never a value made up here.
    std::optional<std::vector<uint16_t>> typed = ValuesTyped(valueEdits);
    if (!typed) {
      const QString why = Tr(
          "FC 23 (0x17) writes the write group's values: fill in Value 1 and any further values "
          "without gaps.",
          "FC 23 (0x17) schreibt die Werte der Schreibgruppe: Wert 1 und weitere Werte lückenlos "
          "ausfüllen.");
      panel_.SetStatus(why);
      AppendLog(MasterLine(FunctionCode::ReadWriteMultipleRegisters) + why + "\r\n");
      return;
    }
    request.written = std::move(*typed);
    // The write part has a start address of its own, from the write group, and is checked before
    // readBusy_ is set like every other refusal.
    if (!StartAddress(writeStartEdit, request.function, request.writeAddress)) return;
  }

  readBusy_ = true;
  panel_.SetStatus(Tr("Reading…", "Lese…"));
  Run([&connection = connection_, unit = panel_.UnitId(), request] {
    RequestResult r = request;
    // RunRead fills the copy in place; on failure the result still carries the function and
    // address.
    r.ok = RunRead(connection, unit, r);
    return r;
  });
}

// Hands each result to its owner by kind. Results of views and of the unit scan return early, as
// they change none of this page's flags; the others clear their busy flag first, so that
// UpdateButtons at the end sees the new state.
void RegisterTab::ShowRequestResult(const RequestResult& result) {
  switch (result.kind) {
    case RequestResult::ViewConnect:
    case RequestResult::ViewWrite:
      // The view may have been closed while its request was running; its result is then dropped.
      if (PollViewWidget* view = ViewById(result.view)) view->ShowRequestResult(result);
      return;
    case RequestResult::ViewScan:
      if (scanPanel != nullptr) scanPanel->ShowResult(result);
      return;
    case RequestResult::Read:
      readBusy_ = false;
      ShowReadResult(result);
      break;
    case RequestResult::Write:
      writeBusy_ = false;
      ShowWriteResult(result);
      break;
    case RequestResult::Device:
      ShowDeviceResult(result);
      break;
    case RequestResult::StopPoll:
      stopping_ = false;
      pollFailShown_ = false;
      break;
    default:
      break;
  }
  UpdateButtons();
}

void RegisterTab::ShowReadResult(const RequestResult& r) {
  // The result's lines go straight to the box: the lines still pending were posted after it.
  const FunctionCode fc = r.function;
  if (!r.ok) {
    log_->Append(QString(Tr("[Master] Read failed!\r\n", "[Master] Lesen fehlgeschlagen!\r\n")));
    // Values of an earlier read must not look like the answer to this one.
    ClearValueFields();
    ShowTableFailure(
        panel_.connected()
            ? Tr("Read failed – see the protocol log", "Lesen fehlgeschlagen – siehe Protokoll")
            : Tr("Read failed – not connected", "Lesen fehlgeschlagen – nicht verbunden"));
    // Cut short by a disconnect: the status line tells that instead.
    if (panel_.connected() && !panel_.busy()) {
      panel_.SetStatus(
          Tr("Read failed – see the protocol log", "Lesen fehlgeschlagen – siehe Protokoll"));
    }
    return;
  }
  // A write may still be in flight, so the status line is not simply set back to the connection.
  ShowIdleStatus();
  std::vector<QString> texts;
  if (Modbus::ReadsBits(r.function)) {
    // The four fields show the start of the answer at most; the table below gets the whole block.
    for (size_t i = 0; i < std::min(r.bits.size(), regEdits.size()); ++i) {
      texts.push_back(r.bits[i] ? "1" : "0");
    }
    ShowRegs(texts);
    // Decoded shows the first bit only: bits 1, 0, 1 give "ON", and an empty answer leaves the
    // field empty.
    decodedEdit->setText(r.bits.empty() ? QString() : r.bits[0] ? "ON" : "OFF");
    log_->Append(Tr("[Master] Bits read from ", "[Master] Bits gelesen ab ") +
                 Address(r.address, fc) + "\r\n");
    std::vector<uint16_t> words;
    for (bool bit : r.bits) words.push_back(bit ? 1 : 0);
    ShowTableBlock(r.address, fc, true, std::move(words));
    return;
  }
  for (size_t i = 0; i < std::min(r.registers.size(), regEdits.size()); ++i) {
    texts.push_back(Num(r.registers[i]));
  }
  ShowRegs(texts);
  // Bounds the span by what arrived: if the type needs 4 registers and 2 came, only 2 are passed
  // to the decoder, so it never reads past the vector.
  const size_t take = std::min(r.registers.size(), static_cast<size_t>(registerCountFor(r.detail)));
  const QString text = QString::fromStdString(
      formatValue(decodeRegisters(std::span(r.registers.data(), take), r.detail), r.detail));
  decodedEdit->setText(text);
  ShowTableBlock(r.address, fc, false, r.registers);
  // FC17 gets one line naming both its write and its read, and returns so that the plain read line
  // is not added as well.
  if (r.function == FunctionCode::ReadWriteMultipleRegisters) {
    log_->Append(MasterLine(FunctionCode::ReadWriteMultipleRegisters) +
                 Num(static_cast<unsigned>(r.written.size())) +
                 Tr(" registers written from ", " Register geschrieben ab ") +
                 Address(r.writeAddress, fc) + Tr(", read from ", ", gelesen ab ") +
                 Address(r.address, fc) + ": " + text + "\r\n");
    return;
  }
  log_->Append(Tr("[Master] Read from ", "[Master] Gelesen ab ") + Address(r.address, fc) + ": " +
               text + "\r\n");
}

void RegisterTab::ShowWriteResult(const RequestResult& r) {
  const QString a = Address(r.address, r.function);
  // An empty register list is shown as 0 instead of being indexed.
  const uint16_t v = r.registers.empty() ? 0 : r.registers[0];
  const QString n = Num(static_cast<unsigned>(r.registers.size()));
  const QString note = r.note.empty() ? QString() : " (" + QString::fromStdString(r.note) + ")";
  QString line;
  switch (r.function) {
    case FunctionCode::WriteSingleCoil:
      line = r.ok ? MasterLine(FunctionCode::WriteSingleCoil) + "Coil " + a +
                        (v != 0 ? " = ON\r\n" : " = OFF\r\n")
                  : MasterLine(FunctionCode::WriteSingleCoil) +
                        Tr("ERROR – coil ", "FEHLER – Coil ") + a +
                        Tr(" not written\r\n", " nicht geschrieben\r\n");
      break;
    // The fixed 4 in the text is the number of value fields, all of which Write passes on for this
    // function. If the number of fields changes, both texts must follow.
    case FunctionCode::WriteMultipleCoils:
      line = r.ok ? MasterLine(FunctionCode::WriteMultipleCoils) +
                        Tr("4 coils written from ", "4 Coils geschrieben ab ") + a + "\r\n"
                  : MasterLine(FunctionCode::WriteMultipleCoils) +
                        Tr("ERROR – coils from ", "FEHLER – Coils ab ") + a +
                        Tr(" not written\r\n", " nicht geschrieben\r\n");
      break;
    // Here the count varies and is taken from the request: 1 with the FC16 check box, 4 for raw
    // values, and for a typed value as many as its type fills.
    case FunctionCode::WriteMultipleRegisters:
      line = r.ok ? MasterLine(FunctionCode::WriteMultipleRegisters) + n +
                        Tr(" registers written from ", " Register geschrieben ab ") + a + note +
                        "\r\n"
                  : MasterLine(FunctionCode::WriteMultipleRegisters) +
                        Tr("ERROR – registers from ", "FEHLER – Register ab ") + a +
                        Tr(" not written", " nicht geschrieben") + note + "\r\n";
      break;
    default:  // FC06
      line = r.ok ? MasterLine(FunctionCode::WriteSingleRegister) + "Register " + a + " = " +
                        Num(v) + "\r\n"
                  : MasterLine(FunctionCode::WriteSingleRegister) +
                        Tr("ERROR – register ", "FEHLER – Register ") + a +
                        Tr(" not written (value was ", " nicht geschrieben (Wert war ") + Num(v) +
                        ")\r\n";
      break;
  }
  log_->Append(line);
  if (!r.ok) {
    // After a disconnect, or while the panel is busy, its own status text stands; the failure is
    // then told by the log line alone.
    if (panel_.connected() && !panel_.busy()) {
      panel_.SetStatus(Tr("Write failed – device did not respond",
                          "Schreiben fehlgeschlagen – Gerät hat nicht geantwortet"));
    }
    return;
  }
  ShowIdleStatus();
}
