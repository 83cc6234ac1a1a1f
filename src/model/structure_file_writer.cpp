// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_file.hpp"

#include <charconv>

#include "model/structure_store.hpp"
#include "text/json_escape.hpp"
#include "text/numbers.hpp"

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

namespace {

// Appends key lines: indent, "key": , value, a comma unless last, line feed.
class LineWriter {
 public:
  // Keeps a reference, so the string must outlive the writer; each call appends to what is already
  // there.
  explicit LineWriter(std::string& out) : out_(out) {}

  // Adds neither a comma nor escapes, so it suits only brackets and braces that nothing follows on
  // the same level.
  void Line(int indent, std::string_view text) {
    out_.append(static_cast<size_t>(indent), ' ');
    out_ += text;
    out_.push_back('\n');
  }

  void Integer(int indent, std::string_view key, int64_t value, bool last = false) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no test.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    Raw(indent, key, std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)), last);
  }

  // Has no last flag: a number written here ends in a comma, so another key must follow it in the
  // same object.
  void Number(int indent, std::string_view key, double value) {
    Raw(indent, key, FormatGeneral6(value), false);
  }

  void Bool(int indent, std::string_view key, bool value, bool last = false) {
    Raw(indent, key, value ? "true" : "false", last);
  }

  void Text(int indent, std::string_view key, std::string_view value, bool last = false) {
    Key(indent, key);
    out_.push_back('"');
    // Only the five bytes JSON must escape; control characters and UTF-8 go out as they are.
    AppendJsonEscaped(out_, value, JsonControls::AsIs);
    out_.push_back('"');
    End(last);
  }

  // "key": [ followed by the elements, or by one empty line when there are none.
  void OpenArray(int indent, std::string_view key, bool empty) {
    Key(indent, key);
    out_ += "[\n";
    if (empty) out_.push_back('\n');
  }

  // The last flag must be true for the final element of an array, since JSON allows no comma
  // before the closing bracket.
  void CloseObject(int indent, bool last) {
    out_.append(static_cast<size_t>(indent), ' ');
    out_.push_back('}');
    End(last);
  }

 private:
  // The key goes out unescaped, unlike the values of Text, so it must be a plain name without
  // quotes or backslashes.
  void Key(int indent, std::string_view key) {
    out_.append(static_cast<size_t>(indent), ' ');
    out_.push_back('"');
    out_ += key;
    out_ += "\": ";
  }

  void Raw(int indent, std::string_view key, std::string_view value, bool last) {
    Key(indent, key);
    out_ += value;
    End(last);
  }

  void End(bool last) { out_ += last ? "\n" : ",\n"; }

  std::string& out_;
};

void WriteDetail(LineWriter& w, const ModbusDetail& d, bool last) {
  constexpr int kIndent = 10;
  w.Line(8, "{");
  w.Integer(kIndent, "id", d.id);
  w.Text(kIndent, "name", d.name);
  w.Text(kIndent, "unit", d.unit);
  // A type value outside the known ones is saved as UINT16, so the file names a type even then;
  // the original value is lost.
  w.Text(kIndent, "dataType", IsKnownDataType(d.dataType) ? DataTypeName(d.dataType) : "UINT16");
  w.Integer(kIndent, "arraySize", d.arraySize);
  w.Integer(kIndent, "registerAddress", d.registerAddress);
  w.Integer(kIndent, "functionCode", d.functionCode);
  w.Text(kIndent, "byteOrder", ByteOrderName(d.byteOrder));
  w.Number(kIndent, "scale", d.scale);
  w.Number(kIndent, "offset", d.offset);
  w.Number(kIndent, "warnLow", d.warnLow);
  w.Number(kIndent, "warnHigh", d.warnHigh);
  w.Number(kIndent, "alarmLow", d.alarmLow);
  w.Number(kIndent, "alarmHigh", d.alarmHigh);
  w.Bool(kIndent, "alarmOnChange", d.alarmOnChange);
  // Written only where it differs from the default, so files of details without it stay as they
  // were.
  const bool decimals = d.decimals != ModbusDetail{}.decimals;
  // The last key depends on which optional ones follow. With default decimals and mqttWritable
  // false, widgetType ends the object; with both written, widgetType and decimals take commas and
  // mqttWritable ends it. A new optional key has to enter these conditions.
  w.Text(kIndent, "widgetType", WidgetTypeName(d.widgetType), !decimals && !d.mqttWritable);
  if (decimals) w.Integer(kIndent, "decimals", d.decimals, !d.mqttWritable);
  if (d.mqttWritable) w.Bool(kIndent, "mqttWritable", true, true);
  w.CloseObject(8, last);
}

void WriteStructure(LineWriter& w, const ModbusStructure& s, bool last) {
  constexpr int kIndent = 6;
  w.Line(4, "{");
  w.Integer(kIndent, "id", s.id);
  w.Text(kIndent, "name", s.name);
  w.Text(kIndent, "description", s.description);
  w.Text(kIndent, "ip", s.ip);
  w.Integer(kIndent, "port", s.port);
  w.Integer(kIndent, "unitId", s.unitId);
  w.Bool(kIndent, "rtuOverTcp", s.rtuOverTcp);
  // Line settings of a structure that is not serial are dropped here, so after a reload they are
  // back at their defaults.
  if (s.IsSerial()) {
    w.Text(kIndent, "serialPort", s.serialPort);
    w.Integer(kIndent, "baudRate", s.baudRate);
    // The parity is a single char; the reader accepts only the one-letter strings N, E and O and
    // otherwise keeps the default.
    w.Text(kIndent, "parity", std::string(1, s.parity));
    w.Integer(kIndent, "dataBits", s.dataBits);
    w.Integer(kIndent, "stopBits", s.stopBits);
  }
  // A missing key reads back as false, so leaving it out loses nothing.
  if (s.tls) w.Bool(kIndent, "tls", true);
  if (!s.tlsCaFile.empty()) w.Text(kIndent, "tlsCaFile", s.tlsCaFile);
  if (!s.tlsCertFile.empty()) w.Text(kIndent, "tlsCertFile", s.tlsCertFile);
  if (!s.tlsKeyFile.empty()) w.Text(kIndent, "tlsKeyFile", s.tlsKeyFile);
  // 0 means unset here, which is also what the reader starts from when the key is missing.
  if (s.pollIntervalMs != 0) w.Integer(kIndent, "pollInterval", s.pollIntervalMs);
  // Written only when set, so that files without them stay as they were.
  if (s.maxGap != ModbusStructure{}.maxGap) w.Integer(kIndent, "maxGap", s.maxGap);
  if (s.maxBlock != ModbusStructure{}.maxBlock) w.Integer(kIndent, "maxBlock", s.maxBlock);
  // Written even when empty and always as the last key, which is why every key above can end in a
  // comma whichever optional ones are present.
  w.OpenArray(kIndent, "details", s.details.empty());
  for (size_t i = 0; i < s.details.size(); ++i) {
    WriteDetail(w, s.details[i], i + 1 == s.details.size());
  }
  w.Line(kIndent, "]");
  w.CloseObject(4, last);
}

}  // namespace

std::string StructuresToJson(const std::vector<ModbusStructure>& structures) {
  size_t details = 0;
  for (const auto& s : structures) details += s.details.size();
  std::string out;
  // A rough estimate to save reallocations, not a limit: one structure with two details reserves
  // 64 + 256 + 1024 = 1344 bytes, and longer texts still grow the string.
  out.reserve(64 + structures.size() * 256 + details * 512);

  LineWriter w(out);
  w.Line(0, "{");
  w.OpenArray(2, "structures", structures.empty());
  for (size_t i = 0; i < structures.size(); ++i) {
    WriteStructure(w, structures[i], i + 1 == structures.size());
  }
  w.Line(2, "]");
  w.Line(0, "}");
  return out;
}

// Reads the list without the store's lock, so it belongs on the UI thread, the only one that
// changes the list.
std::string StructuresToJson(const StructureStore& store) {
  return StructuresToJson(store.structures());
}
