// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's Device panel: the codes about the device (identification, server id,
// status, diagnostics, event counter and log), file records, the mask write and a custom PDU,
// each with its own fields; the request runs on the request worker and its answer is decoded
// there, Qt-free.
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <string>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "text/language.hpp"
#include "ui/connection_panel.hpp"
#include "ui/edit_fields.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"
#include "ui/register_tab_fields.hpp"

namespace {

using Modbus::FunctionCode;
using namespace register_tab;

// Builds the Device panel from a table with one row per function, sends the chosen request and
// shows its answer. The item data of the function list ties the parts together: ShowDeviceFields
// finds a row's labels and starting texts by it, and SendDeviceRequest switches on it. All fields
// are read and parsed on the UI thread before the work is handed to Run, so the work itself
// touches no widget. deviceBusy_ is set on sending and cleared by ShowDeviceResult, which keeps
// the panel to one request at a time.
constexpr int kCustomPdu = 0;

// Each function's fields: up to three numbers and a text (hex bytes or a list of values), each
// with its label and starting text; a null label hides the field.
struct DeviceFields {
  // The function code byte or kCustomPdu. It becomes the list's item data and the key of FieldsOf,
  // where the first match wins, so a code may stand in one row only.
  int code;
  const char* labels[4][2];  // English, German
  const char* texts[4];
};

// The column decides how a field is read: the first three go through Number, the fourth through
// HexBytes or Words. Row order is list order. A new row needs its own case in SendDeviceRequest,
// since the default there sends the bytes as a raw PDU.
const DeviceFields kDeviceFields[] = {
    {0x2B, {{"Read code:", "Lesecode:"}, {"Object id:", "Objekt-Id:"}, {}, {}}, {"3", "0", "", ""}},
    {0x11, {{}, {}, {}, {}}, {"", "", "", ""}},
    {0x07, {{}, {}, {}, {}}, {"", "", "", ""}},
    {0x08,
     {{"Sub-function:", "Unterfunktion:"}, {}, {}, {"Data (hex):", "Daten (hex):"}},
     {"0", "", "", "00 00"}},
    {0x0B, {{}, {}, {}, {}}, {"", "", "", ""}},
    {0x0C, {{}, {}, {}, {}}, {"", "", "", ""}},
    {0x14,
     {{"File:", "Datei:"}, {"Record:", "Satz:"}, {"Count:", "Anz.:"}, {}},
     {"1", "0", "1", ""}},
    {0x15,
     {{"File:", "Datei:"}, {"Record:", "Satz:"}, {}, {"Values:", "Werte:"}},
     {"1", "0", "", "0"}},
    {0x16,
     {{"Address:", "Adresse:"}, {"AND mask:", "AND-Maske:"}, {"OR mask:", "OR-Maske:"}, {}},
     {"0", "0xFFFF", "0x0000", ""}},
    {kCustomPdu, {{}, {}, {}, {"PDU (hex):", "PDU (hex):"}}, {"", "", "", "2B 0E 01 00"}},
};

const DeviceFields& FieldsOf(int code) {
  for (const DeviceFields& f : kDeviceFields) {
    if (f.code == code) return f;
  }
  // Reached only by a code without a row. An empty selection does not end here: its invalid item
  // data converts to 0, which finds the custom PDU's row.
  return kDeviceFields[0];
}

// The ids 0 to 6 index the names directly, so the array's order must stay that of the object ids:
// 4 gives "ProductName", while 7 and above are shown as hex.
std::string ObjectName(uint8_t id) {
  constexpr const char* kNames[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                    "ProductName", "ModelName",   "UserApplicationName"};
  if (id < std::size(kNames)) return kNames[id];
  return "0x" + HexDump(&id, 1);
}

// Spaces are skipped wherever they stand, so "2B 0E" and "2B0E" give the same two bytes; a "0x"
// prefix fails on its x. On false, out keeps its old content. Empty text succeeds with no bytes,
// so a caller that needs data must check for that itself.
bool HexBytes(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    // The cast is needed because isxdigit is undefined for negative values, which non-ASCII bytes
    // have where char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Both characters are known hex digits here, so stoi cannot throw and the result fits a byte.
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// The numbers of a list such as "1 2 0x10".
std::vector<uint16_t> Words(const QString& text) {
  std::vector<uint16_t> words;
  for (const QString& part : text.split(' ', Qt::SkipEmptyParts)) {
    bool ok = false;
    // Each part picks its own base: "10" is ten and "0x10" is sixteen.
    const uint v = part.startsWith("0x") ? part.mid(2).toUInt(&ok, 16) : part.toUInt(&ok);
    if (ok && v <= 0xFFFF) words.push_back(static_cast<uint16_t>(v));
  }
  return words;
}

// Takes decimal or 0x-prefixed hex, such as the mask fields' starting text 0xFFFF. Empty or
// unreadable text counts as 0.
uint16_t Number(const QLineEdit* edit) {
  const QString text = edit->text().trimmed();
  bool ok = false;
  const uint v = text.startsWith("0x") ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok);
  return ok ? static_cast<uint16_t>(v) : 0;
}

std::string Identification(const Modbus::DeviceIdentification& id) {
  std::string text = Tr("Conformity level 0x", "Konformitätsstufe 0x") + HexDump(&id.conformity, 1);
  for (const auto& [objectId, value] : id.objects) {
    text += "; " + ObjectName(objectId) + ": " + value;
  }
  return text;
}

}  // namespace

QWidget* RegisterTab::BuildDeviceGroup() {
  auto* box = new QGroupBox(Tr("Device and further functions", "Gerät und weitere Funktionen"));
  auto* layout = new QVBoxLayout(box);
  for (const DeviceFields& f : kDeviceFields) {
    // kCustomPdu is no function code, so the function table is not asked about it; the null name
    // selects the translated entry instead.
    const char* name =
        f.code == kCustomPdu ? nullptr : Modbus::InfoOf(static_cast<FunctionCode>(f.code)).name;
    deviceFunctionBox->addItem(name ? QString(name) : Tr("Custom PDU", "Eigene PDU"), f.code);
  }
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("FC:"));
  row->addWidget(deviceFunctionBox);
  for (size_t i = 0; i < deviceEdits.size(); ++i) {
    deviceLabels[i] = new QLabel;
    deviceEdits[i] = new QLineEdit;
    deviceEdits[i]->setMaximumWidth(i < 3 ? 60 : 130);
    row->addWidget(deviceLabels[i]);
    row->addWidget(deviceEdits[i]);
  }
  row->addStretch();
  row->addWidget(deviceSendButton);
  layout->addLayout(row);
  layout->addWidget(deviceOutput);
  // Connected only after the list is filled and the fields exist: adding the first item changes
  // the current index, and ShowDeviceFields would then run on null labels and edits. The call
  // below does the first fill instead.
  connect(deviceFunctionBox, &QComboBox::currentIndexChanged, this, [this] { ShowDeviceFields(); });
  ShowDeviceFields();
  return box;
}

// Each change of function puts the row's starting texts back, so what was typed in the shown
// fields is lost. Hidden fields keep their old text; that does no harm because each case of the
// request uses only fields its row shows.
void RegisterTab::ShowDeviceFields() {
  const DeviceFields& f = FieldsOf(deviceFunctionBox->currentData().toInt());
  for (size_t i = 0; i < deviceEdits.size(); ++i) {
    const bool shown = f.labels[i][0] != nullptr;
    deviceLabels[i]->setVisible(shown);
    deviceEdits[i]->setVisible(shown);
    if (!shown) continue;
    deviceLabels[i]->setText(Tr(f.labels[i][0], f.labels[i][1]));
    deviceEdits[i]->setText(f.texts[i]);
  }
}

void RegisterTab::SendDeviceRequest() {
  // Checked here as well as through the button's state, because Read and Write also call this
  // method directly.
  if (!readAllowed_ || deviceBusy_) return;
  const int code = deviceFunctionBox->currentData().toInt();
  const uint16_t a = Number(deviceEdits[0]);
  const uint16_t b = Number(deviceEdits[1]);
  const uint16_t c = Number(deviceEdits[2]);
  const std::string hex = deviceEdits[3]->text().toStdString();
  const std::vector<uint16_t> values = Words(deviceEdits[3]->text());
  std::vector<uint8_t> bytes;
  // Only these two codes take hex bytes. For a file record write the same field holds a list of
  // numbers, where a lone "0" is valid but would fail as hex. The check comes before deviceBusy_
  // is set, so a refused input leaves the panel ready.
  if ((code == 0x08 || code == kCustomPdu) && (!HexBytes(hex, bytes) || bytes.empty())) {
    deviceOutput->setText(Tr("The data are hex bytes, such as 2B 0E 01 00.",
                             "Die Daten sind Hex-Bytes, etwa 2B 0E 01 00."));
    return;
  }
  deviceBusy_ = true;
  deviceSendButton->setEnabled(false);
  deviceOutput->clear();
  const auto unit = static_cast<uint8_t>(panel_.UnitId());
  // Everything but the connection is captured by value, so edits made while the request runs do
  // not change it. The connection is held by reference and must outlive the work.
  Run([&connection = connection_, unit, code, a, b, c, bytes, values] {
    RequestResult r;
    r.kind = RequestResult::Device;
    std::vector<uint8_t> out;
    std::vector<uint16_t> words;
    uint16_t status = 0, count = 0;
    switch (code) {
      case 0x2B: {
        Modbus::DeviceIdentification id;
        r.ok = connection.ReadDeviceIdentification(unit, static_cast<uint8_t>(a),
                                                   static_cast<uint8_t>(b), id);
        // r.ok stays the identification's result even if the server id is read below. A device
        // that answers only the latter is shown as failed, with the server id after the message.
        if (r.ok) r.text = Identification(id);
        // The panel shows the server id beside the identification.
        if (connection.ReportServerId(unit, out)) {
          r.text += std::string(r.text.empty() ? "" : "; ") + Tr("Server id: ", "Server-ID: ") +
                    HexDump(out);
        }
        break;
      }
      case 0x11:
        r.ok = connection.ReportServerId(unit, out);
        r.text = Tr("Server id: ", "Server-ID: ") + HexDump(out);
        break;
      case 0x07: {
        uint8_t exceptionStatus = 0;
        r.ok = connection.ReadExceptionStatus(unit, exceptionStatus);
        r.text = Tr("Exception status: ", "Exception-Status: ") + HexDump(&exceptionStatus, 1);
        break;
      }
      case 0x08: {
        r.ok = connection.Diagnostics(unit, a, bytes, out);
        r.text = "FC 8/" + std::to_string(a) + ": " + HexDump(out);
        // A counter or the diagnostic register: its value in decimal too.
        const bool echo = a == 0 || a == 1 || a == 10 || a == 20;
        // Sub-functions 0, 1, 10 and 20 send the request's data back, so a decimal value would
        // tell nothing about the device.
        if (out.size() == 2 && !echo) r.text += " (" + std::to_string(GetU16(out.data())) + ")";
        break;
      }
      case 0x0B:
        r.ok = connection.GetCommEventCounter(unit, status, count);
        r.text = Tr("Status ", "Status ") + std::to_string(status) +
                 Tr(", events ", ", Ereignisse ") + std::to_string(count);
        break;
      case 0x0C: {
        Modbus::CommEventLog log;
        r.ok = connection.GetCommEventLog(unit, log);
        r.text = Tr("Events ", "Ereignisse ") + std::to_string(log.eventCount) +
                 Tr(", messages ", ", Nachrichten ") + std::to_string(log.messageCount) + ": " +
                 HexDump(log.events);
        break;
      }
      case 0x14:
        r.ok = connection.ReadFileRecord(unit, a, b, c, words);
        for (size_t i = 0; i < words.size(); ++i) {
          // Decimal numbers with single spaces, the form Words reads, so the answer can be pasted
          // into the Values field of a file record write.
          r.text += (i ? " " : "") + std::to_string(words[i]);
        }
        break;
      case 0x15:
        r.ok = connection.WriteFileRecord(unit, a, b, values);
        r.text = r.ok ? Tr("Written.", "Geschrieben.") : "";
        break;
      case 0x16:
        // The device combines the masks itself: (register AND a) OR (c's counterpart b's
        // complement) is not computed here. With AND mask 0xFFF0 and OR mask 0x0005, a register of
        // 0x1234 becomes 0x1235; the starting masks leave it unchanged.
        r.ok = connection.MaskWriteRegister(unit, a, b, c);
        r.text = r.ok ? Tr("Written.", "Geschrieben.") : "";
        break;
      default:
        r.ok = connection.RawRequest(unit, bytes, out);
        if (!out.empty()) {
          // An exception answer carries the request's code with the top bit set, so 0xAB is named
          // as 0x2B. The dump still shows the byte as received.
          r.text = std::string(FunctionCodeName(out[0] & 0x7F)) + ": " + HexDump(out);
        }
        break;
    }
    return r;
  });
}

void RegisterTab::ShowDeviceResult(const RequestResult& result) {
  deviceBusy_ = false;
  QString text = QString::fromStdString(result.text);
  if (!result.ok) {
    // Text that came with a failed request is kept behind the message, since part of the answer
    // may have arrived.
    text = Tr("Request failed – see the protocol log", "Anfrage fehlgeschlagen – siehe Protokoll") +
           (text.isEmpty() ? QString() : "; " + text);
  }
  deviceOutput->setText(text);
}
