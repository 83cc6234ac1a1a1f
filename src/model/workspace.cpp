// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/workspace.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/atomic_file.hpp"
#include "text/json_escape.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"
#include "text/utf.hpp"

namespace {

// Written as the "format" member and demanded by WorkspaceFromJson, so files saved under another
// value are refused.
constexpr const char* kFormat = "tessivo-workspace";

// These names are stored in workspaces and in the recent connection texts. TransportFromName has
// to know each of them, or what was saved cannot be read back.
const char* TransportName(ConnectionSettings::Transport t) {
  switch (t) {
    case ConnectionSettings::Transport::Rtu:
      return "rtu";
    case ConnectionSettings::Transport::RtuOverTcp:
      return "rtu-tcp";
    default:
      return "tcp";
  }
}

// The match is exact and case-sensitive; an unknown name gives nullopt and leaves it to the caller
// to refuse the text.
std::optional<ConnectionSettings::Transport> TransportFromName(std::string_view name) {
  if (name == "tcp") return ConnectionSettings::Transport::Tcp;
  if (name == "rtu") return ConnectionSettings::Transport::Rtu;
  if (name == "rtu-tcp") return ConnectionSettings::Transport::RtuOverTcp;
  return std::nullopt;
}

// Builds JSON text in one string, with a single flag for the commas. Open sets first_, so the
// first member gets no comma; Close clears it, so whatever follows the closed value gets one. For
// {"rows":[{"address":1},{"address":2}]} the second Next finds first_ cleared by the first '}' and
// writes the comma between the objects. Nothing checks the nesting: each Open needs its Close, a
// Key must come before each value in an object, and Next before each object in an array.
class Writer {
 public:
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    AppendJsonString(out_, key);
    out_ += ':';
  }
  void String(const char* key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  void Number(const char* key, double value) {
    Key(key);
    AppendShortest(out_, value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void Strings(const char* key, const std::vector<std::string>& values) {
    Key(key);
    out_ += '[';
    // The commas go by index here, because first_ belongs to the enclosing object and must stay
    // cleared for its next Key.
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      AppendJsonString(out_, values[i]);
    }
    out_ += ']';
  }
  void Open(char bracket) {
    out_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  // Starts the next element of an array. It sets first_ again because the element itself has no
  // key that would need a comma before it.
  void Next() {
    if (!first_) out_ += ',';
    first_ = true;
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
  bool first_ = true;
};

// An empty alias, unset limits and a mask of 0 are left out. ReadRow takes them as optional and
// then keeps what a new PollViewRow holds, so the defaults there have to mean the same as leaving
// them out.
void WriteRow(Writer& w, const PollViewRow& r) {
  w.Open('{');
  w.Number("address", r.address);
  if (!r.alias.empty()) w.String("alias", r.alias);
  w.String("type", DataTypeName(r.type));
  w.String("order", ByteOrderName(r.order));
  w.Number("scale", r.scale);
  w.Number("offset", r.offset);
  // The limits are optionals, so a limit of 0 is still written; only an unset one is skipped.
  if (r.colour.low) w.Number("below", *r.colour.low);
  if (r.colour.high) w.Number("above", *r.colour.high);
  if (r.colour.mask != 0) w.Number("mask", r.colour.mask);
  w.Close('}');
}

void WriteRows(Writer& w, const std::vector<PollViewRow>& rows) {
  w.Key("rows");
  w.Open('[');
  for (const PollViewRow& r : rows) {
    w.Next();
    WriteRow(w, r);
  }
  w.Close(']');
}

void WritePanel(Writer& w, const PanelBlock& p) {
  w.Open('{');
  w.Number("functionCode", p.functionCode);
  w.Number("start", p.start);
  w.Number("count", p.count);
  w.Number("intervalMs", p.intervalMs);
  w.String("type", DataTypeName(p.type));
  w.String("order", ByteOrderName(p.order));
  w.Number("scale", p.scale);
  w.Number("offset", p.offset);
  WriteRows(w, p.rows);
  w.Close('}');
}

void WriteView(Writer& w, const PollView& v) {
  const ConnectionSettings& c = v.connection;
  w.Open('{');
  w.String("name", v.name);
  w.String("transport", TransportName(c.transport));
  // Only the settings of the link in use are saved. After loading, the other group has the
  // defaults of ConnectionSettings, not what was entered before.
  if (c.UsesTcpLink()) {
    w.String("host", c.ipAddress);
    w.Number("port", c.port);
  } else {
    w.String("serialPort", c.serialPort);
    w.Number("baudRate", c.baudRate);
    w.Number("dataBits", c.dataBits);
    w.String("parity", std::string(1, c.parity));
    w.Number("stopBits", c.stopBits);
  }
  w.Number("unit", v.unit);
  w.Number("functionCode", v.functionCode);
  w.Number("start", v.start);
  w.Number("count", v.count);
  w.Number("intervalMs", v.intervalMs);
  w.Bool("polling", v.polling);
  if (!v.csvPath.empty()) w.String("csv", v.csvPath);
  WriteRows(w, v.rows);
  w.Close('}');
}

// Reads the members of one object, each by its kind; the first misfit stops the reading.
class Reader {
 public:
  // Keeps references to the object and the error text, so both must outlive the Reader. where is
  // put before each message and tells the place, as in: views[0]: rows[2]: "address" is missing.
  Reader(const JsonValue& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {}

  bool ok() const { return ok_; }

  // Gives nullopt both for an absent optional member and for a misfit; only ok() tells them apart.
  // Both bounds are inclusive.
  std::optional<double> Number(const char* key, double lowest, double highest, bool needed) {
    const JsonValue* v = Find(key, needed);
    if (v == nullptr) return std::nullopt;
    const double* d = std::get_if<double>(&v->data);
    if (d == nullptr || !std::isfinite(*d) || *d < lowest || *d > highest) {
      // The comma operator records the failure first and then yields the empty result.
      return Fail(key, Tr("is not a number in its range", "ist keine Zahl in ihrem Bereich")),
             std::nullopt;
    }
    return *d;
  }
  template <typename T>
  void Integer(const char* key, T& into, double lowest, double highest, bool needed = false) {
    if (std::optional<double> d = Number(key, lowest, highest, needed)) {
      if (*d != std::floor(*d)) {
        Fail(key, Tr("is not a whole number", "ist keine ganze Zahl"));
        return;
      }
      into = static_cast<T>(*d);
    }
  }
  void Real(const char* key, double& into) {
    if (std::optional<double> d = Number(key, -1e300, 1e300, false)) into = *d;
  }
  std::optional<std::string> String(const char* key, bool needed = false) {
    const JsonValue* v = Find(key, needed);
    if (v == nullptr) return std::nullopt;
    if (!v->IsString()) return Fail(key, Tr("is not a text", "ist kein Text")), std::nullopt;
    return std::get<std::string>(v->data);
  }
  void Bool(const char* key, bool& into) {
    const JsonValue* v = Find(key, false);
    if (v == nullptr) return;
    if (!v->IsBool()) {
      Fail(key, Tr("is not true or false", "ist nicht true oder false"));
      return;
    }
    into = std::get<bool>(v->data);
  }
  // A null result means absent, not a list, or an earlier failure. Callers have to ask ok()
  // afterwards, or a wrong kind passes for an empty list.
  const JsonValue::Array* Array(const char* key) {
    const JsonValue* v = Find(key, false);
    if (v == nullptr) return nullptr;
    if (!v->IsArray()) return Fail(key, Tr("is not a list", "ist keine Liste")), nullptr;
    return &std::get<JsonValue::Array>(v->data);
  }
  void Strings(const char* key, std::vector<std::string>& into) {
    const JsonValue::Array* list = Array(key);
    if (list == nullptr) return;
    // Texts before a misfit have already been appended by the time it fails, so the target is only
    // usable if ok() still holds.
    for (const JsonValue& v : *list) {
      if (!v.IsString()) {
        Fail(key, Tr("holds something other than texts", "enthält anderes als Texte"));
        return;
      }
      into.push_back(std::get<std::string>(v.data));
    }
  }
  // Only the first failure is kept; later calls change neither the message nor the state.
  void Fail(const std::string& key, const std::string& why) {
    if (!ok_) return;
    ok_ = false;
    error_ = where_ + "\"" + key + "\" " + why + ".";
  }

 private:
  const JsonValue* Find(const char* key, bool needed) {
    // After a failure every lookup finds nothing. This lets callers read member after member
    // without checks in between and ask ok() once at the end.
    if (!ok_) return nullptr;
    const JsonValue* v = object_.Find(key);
    if (v == nullptr && needed) Fail(key, Tr("is missing", "fehlt"));
    return v;
  }

  const JsonValue& object_;
  std::string where_;
  std::string& error_;
  bool ok_ = true;
};

// A value's type, byte order, scale and offset, each as a row or the panel's block keeps them.
void ReadFormat(Reader& in, Modbus::DataType& type, Modbus::ByteOrder& order, double& scale,
                double& offset) {
  // The name is turned into a type and back. A name that does not come back unchanged is no known
  // one and fails, whatever type DataTypeFromName gave for it. The byte order below is checked the
  // same way.
  if (auto name = in.String("type")) {
    type = DataTypeFromName(*name);
    if (*name != DataTypeName(type)) in.Fail("type", Tr("is no data type", "ist kein Datentyp"));
  }
  if (auto name = in.String("order")) {
    order = ByteOrderFromName(*name);
    if (*name != ByteOrderName(order)) {
      in.Fail("order", Tr("is no byte order", "ist keine Byte-Reihenfolge"));
    }
  }
  in.Real("scale", scale);
  in.Real("offset", offset);
}

// Reads one row over the defaults in r; only the address is required. On false, r may be partly
// filled and must be dropped.
bool ReadRow(const JsonValue& value, const std::string& where, PollViewRow& r, std::string& error) {
  if (!value.IsObject()) {
    error = where + Tr("is not an object.", "ist kein Objekt.");
    return false;
  }
  Reader in(value, where, error);
  in.Integer("address", r.address, 0, 65535, true);
  if (auto alias = in.String("alias")) r.alias = *alias;
  ReadFormat(in, r.type, r.order, r.scale, r.offset);
  if (auto low = in.Number("below", -1e300, 1e300, false)) r.colour.low = *low;
  if (auto high = in.Number("above", -1e300, 1e300, false)) r.colour.high = *high;
  in.Integer("mask", r.colour.mask, 0, 65535);
  return in.ok();
}

// Each row has a Reader of its own that writes straight into error, while in still reports ok. A
// row's failure therefore has to be returned at once; in.ok() at the end covers only "rows" not
// being a list.
bool ReadRows(Reader& in, const std::string& where, std::vector<PollViewRow>& into,
              std::string& error) {
  if (const JsonValue::Array* rows = in.Array("rows")) {
    for (size_t i = 0; i < rows->size(); ++i) {
      PollViewRow r;
      if (!ReadRow((*rows)[i], where + "rows[" + std::to_string(i) + "]: ", r, error)) return false;
      into.push_back(std::move(r));
    }
  }
  return in.ok();
}

// Only the transport and the function code are required. Serial and network members are both read
// whatever the transport is, so a member that does not matter for the link still fails the view
// when it is out of range.
bool ReadView(const JsonValue& value, const std::string& where, PollView& v, std::string& error) {
  if (!value.IsObject()) {
    error = where + Tr("is not an object.", "ist kein Objekt.");
    return false;
  }
  Reader in(value, where, error);
  ConnectionSettings& c = v.connection;
  if (auto name = in.String("name")) v.name = *name;
  if (auto transport = in.String("transport", true)) {
    if (auto t = TransportFromName(*transport)) {
      c.transport = *t;
    } else {
      in.Fail("transport", Tr("is not tcp, rtu or rtu-tcp", "ist nicht tcp, rtu oder rtu-tcp"));
    }
  }
  if (auto host = in.String("host")) c.ipAddress = *host;
  in.Integer("port", c.port, 1, 65535);
  if (auto serial = in.String("serialPort")) c.serialPort = *serial;
  in.Integer("baudRate", c.baudRate, 50, 4000000);
  in.Integer("dataBits", c.dataBits, 5, 8);
  if (auto parity = in.String("parity")) {
    // The whole text is compared before its first character is taken, so "None" and "n" are
    // refused and an empty text is never indexed.
    if (*parity == "N" || *parity == "E" || *parity == "O") {
      c.parity = (*parity)[0];
    } else {
      in.Fail("parity", Tr("is not N, E or O", "ist nicht N, E oder O"));
    }
  }
  in.Integer("stopBits", c.stopBits, 1, 2);
  in.Integer("unit", v.unit, 0, 255);
  in.Integer("functionCode", v.functionCode, 1, 255, true);
  in.Integer("start", v.start, 0, 65535);
  in.Integer("count", v.count, 1, 2000);
  in.Integer("intervalMs", v.intervalMs, 10, 86400000);
  in.Bool("polling", v.polling);
  if (auto csv = in.String("csv")) v.csvPath = *csv;
  if (!in.ok()) return false;
  return ReadRows(in, where, v.rows, error);
}

// Like ReadView, but for the one panel block, which has a value format of its own besides its rows
// and no connection.
bool ReadPanel(const JsonValue& value, PanelBlock& p, std::string& error) {
  const std::string where = "panel: ";
  if (!value.IsObject()) {
    error = where + Tr("is not an object.", "ist kein Objekt.");
    return false;
  }
  Reader in(value, where, error);
  in.Integer("functionCode", p.functionCode, 1, 255, true);
  in.Integer("start", p.start, 0, 65535);
  in.Integer("count", p.count, 1, 2000);
  in.Integer("intervalMs", p.intervalMs, 10, 86400000);
  ReadFormat(in, p.type, p.order, p.scale, p.offset);
  if (!in.ok()) return false;
  return ReadRows(in, where, p.rows, error);
}

// The current UTC time without '-' and ':', for use in a file name; Windows does not allow a colon
// there.
std::string UtcFileStamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string text;
  AppendUtcDateTime(text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::string compact;
  for (const char ch : text) {
    if (ch != '-' && ch != ':') compact += ch;
  }
  return compact + 'Z';
}

}  // namespace

// The limits come before the mask, and the low one before the high one. Both are strict: with low
// at 10, a value of 10 is not Below but 9.9 is. Without a value, or with NaN, only the mask
// decides. One shared bit is enough for it: register 0x0002 matches mask 0x0006, while a mask of 0
// matches nothing.
RowColour ColourOf(const ColourRule& rule, std::optional<double> value, uint16_t firstRegister) {
  if (value && !std::isnan(*value)) {
    if (rule.low && *value < *rule.low) return RowColour::Below;
    if (rule.high && *value > *rule.high) return RowColour::Above;
  }
  if ((firstRegister & rule.mask) != 0) return RowColour::Mask;
  return RowColour::None;
}

// The member names here and in the Write functions must match those that WorkspaceFromJson and the
// Read functions look up; the order of the members does not matter, as they are found by name.
std::string WorkspaceToJson(const Workspace& workspace) {
  Writer w;
  w.Open('{');
  w.String("format", kFormat);
  w.Number("version", 1);
  w.Number("openTab", workspace.openTab);
  w.Strings("structures", workspace.structures);
  w.Strings("pollingStructures", workspace.pollingStructures);
  if (workspace.panel) {
    w.Key("panel");
    WritePanel(w, *workspace.panel);
  }
  w.Key("views");
  w.Open('[');
  for (const PollView& v : workspace.views) {
    w.Next();
    WriteView(w, v);
  }
  w.Close(']');
  w.Close('}');
  w.out() += '\n';
  // out() returns a reference, so without the move the whole text would be copied.
  return std::move(w.out());
}

bool WorkspaceFromJson(const std::string& text, Workspace& out, std::string& error) {
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  if (!root.IsObject()) {
    error = Tr("A workspace is a JSON object.", "Ein Arbeitsbereich ist ein JSON-Objekt.");
    return false;
  }
  Reader in(root, "", error);
  // If the member is missing, String has already recorded that, and value_or makes the comparison
  // pass so that no second failure is raised.
  if (in.String("format", true).value_or(kFormat) != kFormat) {
    in.Fail("format", Tr("is not tessivo-workspace", "ist nicht tessivo-workspace"));
  }
  int version = 1;
  // The range from 1 to 1 refuses every other version, while a file without the member is read as
  // version 1.
  in.Integer("version", version, 1, 1);
  // Everything is collected in a local workspace and moved to out only at the end, so a failure at
  // any point leaves the caller's workspace unchanged.
  Workspace ws;
  in.Integer("openTab", ws.openTab, 0, 1000);
  in.Strings("structures", ws.structures);
  in.Strings("pollingStructures", ws.pollingStructures);
  // Has to come before the panel: ReadPanel starts a fresh Reader on the same error text, which
  // could replace the first message with a later one.
  if (!in.ok()) return false;
  if (const JsonValue* panel = root.Find("panel")) {
    ws.panel.emplace();
    if (!ReadPanel(*panel, *ws.panel, error)) return false;
  }
  if (const JsonValue::Array* views = in.Array("views")) {
    for (size_t i = 0; i < views->size(); ++i) {
      PollView v;
      if (!ReadView((*views)[i], "views[" + std::to_string(i) + "]: ", v, error)) return false;
      ws.views.push_back(std::move(v));
    }
  }
  // Catches "views" that is not a list: Array then gives null, just as for a file without views.
  if (!in.ok()) return false;
  out = std::move(ws);
  return true;
}

// On false, error holds the message of the writing function.
bool SaveWorkspace(const std::filesystem::path& path, const Workspace& workspace,
                   std::string& error) {
  return platform::WriteFileAtomically(path, WorkspaceToJson(workspace), &error);
}

// A file that cannot be read stays where it is; only one that was read but not accepted is
// renamed. In both cases the result is false and out is unchanged.
bool LoadWorkspace(const std::filesystem::path& path, Workspace& out, std::string& error) {
  platform::FileRead read = platform::ReadFileReportingError(path);
  if (!read.bytes) {
    error = Tr("The workspace could not be read: ",
               "Der Arbeitsbereich konnte nicht gelesen "
               "werden: ") +
            PathToUtf8(path) + " (errno " + std::to_string(read.error) + ").";
    return false;
  }
  // The reason is collected apart from error, because it goes in brackets inside the longer
  // message below.
  std::string why;
  if (WorkspaceFromJson(*read.bytes, out, why)) return true;
  // Kept aside under a name of its own, so that saving the workbench later cannot replace it.
  std::filesystem::path kept = path;
  // += appends to the file name without a separator, so plant.json becomes plant.json.damaged- and
  // the stamp, in the same directory.
  kept += ".damaged-" + UtcFileStamp();
  std::error_code ec;
  // With the error code, a failed rename does not throw; the message then says so and the file
  // keeps its name.
  std::filesystem::rename(path, kept, ec);
  error = Tr("The workspace is damaged (", "Der Arbeitsbereich ist beschädigt (") + why + ")" +
          (ec ? Tr("; it could not be renamed: ", "; er konnte nicht umbenannt werden: ") +
                    ec.message() + "."
              : Tr("; it was kept as ", "; er wurde aufbewahrt als ") +
                    PathToUtf8(kept.filename()) + ".");
  return false;
}

// Gives texts such as "tcp plc:502" or "rtu COM3 9600 8N1"; for a serial line, host holds the port
// name. ParseRecentConnection reads this form back and RememberConnection compares by it, so a
// change here must be made there too. The 8 data bits are fixed.
std::string RecentConnectionText(const RecentConnection& c) {
  switch (c.transport) {
    case ConnectionSettings::Transport::Rtu:
      return "rtu " + c.host + " " + std::to_string(c.baudRate) + " 8" + c.parity +
             std::to_string(c.stopBits);
    case ConnectionSettings::Transport::RtuOverTcp:
      return "rtu-tcp " + c.host + ":" + std::to_string(c.port);
    default:
      return "tcp " + c.host + ":" + std::to_string(c.port);
  }
}

// Accepts the forms that RecentConnectionText writes and gives nullopt for a text that does not
// fit them.
std::optional<RecentConnection> ParseRecentConnection(const std::string& text) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const auto transport = TransportFromName(std::string_view(text).substr(0, space));
  if (!transport) return std::nullopt;
  RecentConnection c;
  c.transport = *transport;
  const std::string rest = text.substr(space + 1);
  if (c.transport != ConnectionSettings::Transport::Rtu) {
    // The last colon separates the port, so a host may itself contain colons. A colon at the start
    // would mean an empty host.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const int64_t port = LeadingIntegerOrZero(std::string_view(rest).substr(colon + 1));
    // Comparing with the number written out again refuses what a lenient parse lets through, such
    // as "0502" or "502x".
    if (port < 1 || port > 65535 || rest.substr(colon + 1) != std::to_string(port)) {
      return std::nullopt;
    }
    c.host = rest.substr(0, colon);
    c.port = static_cast<uint16_t>(port);
    return c;
  }
  // "<port> <baud> 8<parity><stop>"
  const size_t a = rest.rfind(' ');
  if (a == std::string::npos || a == 0) return std::nullopt;
  const std::string frame = rest.substr(a + 1);
  // a is at least 1 here, so a - 1 cannot wrap around.
  const size_t b = rest.rfind(' ', a - 1);
  if (b == std::string::npos || b == 0 || frame.size() != 3 || frame[0] != '8') return std::nullopt;
  if (frame[1] != 'N' && frame[1] != 'E' && frame[1] != 'O') return std::nullopt;
  if (frame[2] != '1' && frame[2] != '2') return std::nullopt;
  const int64_t baud = LeadingIntegerOrZero(std::string_view(rest).substr(b + 1, a - b - 1));
  if (baud < 50) return std::nullopt;
  c.host = rest.substr(0, b);
  c.baudRate = static_cast<uint32_t>(baud);
  c.parity = frame[1];
  // The frame check above leaves only '1' or '2', so this gives 1 or 2.
  c.stopBits = static_cast<uint8_t>(frame[2] - '0');
  return c;
}

// Moves the connection to the front: an equal text is removed first, so using a connection again
// does not list it twice. With keep at 3, adding C to A, B, C gives C, A, B, and adding D then
// gives D, C, A. A keep of 0 empties the list.
void RememberConnection(std::vector<std::string>& list, const RecentConnection& c, size_t keep) {
  const std::string text = RecentConnectionText(c);
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  list.insert(list.begin(), text);
  if (list.size() > keep) list.resize(keep);
}
