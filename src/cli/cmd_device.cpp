// SPDX-License-Identifier: GPL-3.0-or-later
// The commands about a device: info (identification and server id), diag (FC 8), raw (any PDU),
// and the file-record read (read --fc 20) and mask write (write --fc 22) that read and write
// hand over.
#include <cctype>
#include <cstdio>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"

namespace {

// The standard's names of the identification objects; others by their id.
std::string ObjectName(uint8_t id) {
  constexpr const char* kNames[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                    "ProductName", "ModelName",   "UserApplicationName"};
  // Ids 0 to 6 index the table. Any other id becomes two hex digits: 0x80 gives kDigits[8] and
  // kDigits[0], so "0x80", and every id gets a distinct name, which matters where the name is a
  // JSON key.
  if (id < std::size(kNames)) return kNames[id];
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[id >> 4] + kDigits[id & 0x0F];
}

// What every device command starts from: its options, its session, the connection it opened
// and the unit it asks, or the status to end with when Start fails.
struct DeviceRun {
  // The commands bind references into this object, so it has to live as long as they run. Only the
  // session needs the program's settings; the other members are filled by Start.
  explicit DeviceRun(const AppSettings& appSettings) : session(appSettings) {}
  Args args;
  Session session;
  ConnectionSettings settings;
  uint8_t unit = 1;
  int status = kExitOk;
};

// Reads the options (the connection's, the common ones and the command's), configures the
// output (text or JSON) and connects; false with run.status set when the command ends here.
bool Start(DeviceRun& run, const std::vector<std::string>& words, std::vector<OptionSpec> extra,
           std::string (*help)()) {
  Args& args = run.args;
  Session& session = run.session;
  ConnectionSettings& settings = run.settings;
  uint8_t& unit = run.unit;
  int& status = run.status;
  const std::vector<Format> formats = {Format::Text, Format::Json};
  std::string error;
  // The command's own options come after the shared ones, so one ParseArgs call checks the whole
  // line and an unknown option is refused before anything is opened.
  std::vector<OptionSpec> specs = Join({ConnectionOptions(), CommonOptions()});
  specs.insert(specs.end(), extra.begin(), extra.end());
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    status = kExitUsage;
    return false;
  }
  // Help is answered before the leftover words are checked and before a session or a connection is
  // set up, so it works without a device and ends with kExitOk.
  if (args.Has("help")) {
    std::fputs(help().c_str(), stdout);
    status = kExitOk;
    return false;
  }
  if (!args.positionals.empty()) {
    PrintError(args.positionals.front() + "?");
    status = kExitUsage;
    return false;
  }
  // Up to here the exit status is set directly. Configure writes its own status on failure, and
  // from then on every ending status goes through session.Finish.
  if (!session.Configure(args, formats, status)) return false;
  // The order of the two calls matters for the message: the unit is parsed only once the
  // connection's options are good, so the shared error text holds the first problem and one line
  // is printed.
  if (!ConnectionFromArgs(args, session.context().settings, true, settings, error) ||
      !UnitFromArgs(args, unit, error)) {
    PrintError(error);
    status = session.Finish(kExitUsage);
    return false;
  }
  if (!ConnectOrReport(session.context().panelConnection, settings)) {
    status = session.Finish(kExitConnect);
    return false;
  }
  return true;
}

// An option's whole number from min to max, or its default; false after an error text.
bool Number(const Args& args, const char* name, long long min, long long max, long long fallback,
            long long& out) {
  // An absent option takes the fallback without a range check, so the caller has to pass one that
  // it can use as it stands.
  const auto text = args.Get(name);
  if (!text) {
    out = fallback;
    return true;
  }
  // Text that is no number and a number outside the range fail alike, and out keeps its old value.
  // With --record 10000 and a range of 0 to 9999 the user reads both bounds. The range also lets
  // callers narrow the result to 8 or 16 bits without losing anything. The last Tr pair is there
  // for German word order alone.
  const auto value = ParseInteger(*text);
  if (!value || *value < min || *value > max) {
    PrintError(std::string("--") + name + Tr(" must be a number from ", " muss eine Zahl von ") +
               std::to_string(min) + Tr(" to ", " bis ") + std::to_string(max) + Tr("", " sein"));
    return false;
  }
  out = *value;
  return true;
}

// "2B 0E 01 00", "2b0e0100": pairs of hex digits, blanks between them allowed.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped before pairing, wherever they stand, so "2B-0E:01" and "2 B0 E01"
    // both give the digits 2B0E01.
    if (c == ' ' || c == ':' || c == '-') continue;
    // The cast is needed because std::isxdigit is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Empty input and half a byte are refused, and out is untouched until this point. A true result
  // therefore means at least one byte.
  if (digits.empty() || digits.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Each pair has been checked as hex, so std::stoi cannot throw here: "2B" becomes 43, and the
    // largest pair "FF" still fits a byte.
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// The common ending of a command whose request failed. The failure text is taken from the session
// and the connection first, and only then is the connection closed.
int Failed(Session& session, ModbusConnection& connection) {
  PrintError(HumanFailure(FailureOf(session, connection)));
  connection.Disconnect();
  return session.Finish(kExitRequestFailed);
}

std::string HexText(const std::vector<uint8_t>& bytes) {
  return HexDump(bytes);
}

}  // namespace

// Sends two independent requests, identification and server id, and reports on both: a device that
// supports just one of them still gives a useful answer. Output is built after the connection is
// closed, from the stored results and failure texts.
int RunInfo(const std::vector<std::string>& words, const AppSettings& appSettings) {
  DeviceRun run(appSettings);
  if (!Start(run, words, {{"read-code", true}}, InfoHelp)) return run.status;
  auto& [args, session, settings, unit, status] = run;
  long long readCode = 0;
  if (!Number(args, "read-code", 1, 3, 3, readCode)) return session.Finish(kExitUsage);
  ModbusConnection& connection = session.context().panelConnection;
  // The trace is cleared before each request, so that a failure text built from the session
  // belongs to that request and not to an earlier one.
  session.ForgetLastTrace();
  Modbus::DeviceIdentification id;
  const bool identified =
      connection.ReadDeviceIdentification(unit, static_cast<uint8_t>(readCode), 0, id);
  // The text has to be taken here, before the next ForgetLastTrace and the disconnect. It is kept
  // raw: JSON prints it as it is, while text output passes it through HumanFailure.
  const std::string idFailure = identified ? "" : FailureOf(session, connection);
  session.ForgetLastTrace();
  std::vector<uint8_t> serverId;
  const bool reported = connection.ReportServerId(unit, serverId);
  const std::string serverFailure = reported ? "" : FailureOf(session, connection);
  connection.Disconnect();
  if (session.format() == Format::Json) {
    std::string out = "{\"unit\":" + std::to_string(unit);
    // The keys tell a JSON reader what happened: "conformity" and "objects" on success,
    // "identificationError" otherwise. The server id below follows the same pattern with
    // "serverId" or "serverIdError".
    if (identified) {
      out += ",\"conformity\":" + std::to_string(id.conformity) + ",\"objects\":{";
      bool first = true;
      for (const auto& [objectId, value] : id.objects) {
        // The comma goes before every object but the first, so an empty object list still yields
        // valid JSON, "objects":{}.
        out += first ? "" : ",";
        first = false;
        AppendJsonString(out, ObjectName(objectId));
        out += ":";
        AppendJsonString(out, value);
      }
      out += "}";
    } else {
      out += ",\"identificationError\":";
      AppendJsonString(out, idFailure);
    }
    if (reported) {
      out += ",\"serverId\":";
      AppendJsonString(out, HexText(serverId));
    } else {
      out += ",\"serverIdError\":";
      AppendJsonString(out, serverFailure);
    }
    session.Out(out + "}\n");
  } else {
    std::string out = "unit " + std::to_string(unit) + "\n";
    if (identified) {
      // The braces make a one-byte vector for HexText. Text output shows the level in hex and JSON
      // in decimal, so a level of 0x83 appears there as 131.
      out +=
          Tr("  conformity level: 0x", "  Konformitätsstufe: 0x") + HexText({id.conformity}) + "\n";
      for (const auto& [objectId, value] : id.objects) {
        out += "  " + ObjectName(objectId) + ": " + value + "\n";
      }
    } else {
      out += Tr("  identification: ", "  Identifikation: ") + HumanFailure(idFailure) + "\n";
    }
    out += Tr("  server id: ", "  Server-ID: ") +
           (reported ? HexText(serverId) : HumanFailure(serverFailure)) + "\n";
    session.Out(out);
  }
  // One answer out of two is enough for kExitOk; the request status is returned only when both
  // failed.
  return session.Finish(identified || reported ? kExitOk : kExitRequestFailed);
}

int RunDiag(const std::vector<std::string>& words, const AppSettings& appSettings) {
  DeviceRun run(appSettings);
  if (!Start(run, words, {{"sub", true}, {"data", true}}, DiagHelp)) return run.status;
  auto& [args, session, settings, unit, status] = run;
  ModbusConnection& connection = session.context().panelConnection;
  long long sub = 0;
  // Without --data the request carries two zero bytes. ParseHexBytes replaces the whole vector, so
  // given data is not appended to them.
  std::vector<uint8_t> data{0, 0};
  if (!Number(args, "sub", 0, 65535, 0, sub) ||
      (args.Has("data") && !ParseHexBytes(*args.Get("data"), data))) {
    if (args.Has("data")) PrintError(Tr("--data takes hex bytes", "--data nimmt Hex-Bytes"));
    connection.Disconnect();
    return session.Finish(kExitUsage);
  }
  session.ForgetLastTrace();
  std::vector<uint8_t> out;
  if (!connection.Diagnostics(unit, static_cast<uint16_t>(sub), data, out)) {
    return Failed(session, connection);
  }
  connection.Disconnect();
  // A counter or register answers one word; the echoes answer their data.
  const bool word = out.size() == 2 && sub != 0 && sub != 1 && sub != 10 && sub != 20;
  // Here a two-byte answer is read as one number, for example 00 2A as 42. Sub-functions 0, 1, 10
  // and 20 stay hex even at two bytes, because their answer is not a count.
  const std::string value = word ? std::to_string(GetU16(out.data())) : HexText(out);
  if (session.format() == Format::Json) {
    std::string line = "{\"unit\":" + std::to_string(unit) + ",\"sub\":" + std::to_string(sub);
    // A word is written as a bare JSON number under "value", other answers as a quoted hex string
    // under "data", so a reader can tell the two by the key.
    line += word ? ",\"value\":" + value : ",\"data\":\"" + value + "\"";
    session.Out(line + "}\n");
  } else {
    session.Out("FC 8/" + std::to_string(sub) + ": " + value + "\n");
  }
  return session.Finish(kExitOk);
}

// Sends the user's bytes as they are and prints what comes back, exception answers included. The
// function code is not checked against a list, so codes without a command of their own can be
// tried.
int RunRaw(const std::vector<std::string>& words, const AppSettings& appSettings) {
  DeviceRun run(appSettings);
  if (!Start(run, words, {{"pdu", true}}, RawHelp)) return run.status;
  auto& [args, session, settings, unit, status] = run;
  ModbusConnection& connection = session.context().panelConnection;
  std::vector<uint8_t> pdu;
  // Has is tested first, so the result of Get is dereferenced only when the option exists. The
  // lower bound of one byte comes from ParseHexBytes, which refuses empty input.
  if (!args.Has("pdu") || !ParseHexBytes(*args.Get("pdu"), pdu) || pdu.size() > 253) {
    PrintError(Tr("--pdu takes 1 to 253 hex bytes, the function code first",
                  "--pdu nimmt 1 bis 253 Hex-Bytes, den Funktionscode zuerst"));
    connection.Disconnect();
    return session.Finish(kExitUsage);
  }
  session.ForgetLastTrace();
  std::vector<uint8_t> answer;
  const bool ok = connection.RawRequest(unit, pdu, answer);
  // A failed request with bytes in answer is an exception from the device and is printed below;
  // with no bytes there is nothing to show, so the command ends here.
  if (!ok && answer.empty()) return Failed(session, connection);
  const std::string failure = ok ? "" : FailureOf(session, connection);
  connection.Disconnect();
  // An exception answer repeats the function code with its high bit set, so the mask restores it:
  // 0x83 & 0x7F is 3. Without an answer, code 0 is looked up.
  const char* name = FunctionCodeName(answer.empty() ? 0 : answer[0] & 0x7F);
  if (session.format() == Format::Json) {
    std::string line = "{\"unit\":" + std::to_string(unit) + ",\"function\":";
    AppendJsonString(line, name);
    line += ",\"answer\":\"" + HexText(answer) + "\"";
    // The second byte of an exception answer is its code: 83 02 gives 2. An answer cut to one byte
    // gives 0.
    if (!ok) line += ",\"exception\":" + std::to_string(answer.size() > 1 ? answer[1] : 0);
    session.Out(line + "}\n");
  } else {
    std::string line = std::string(name) + ": " + HexText(answer);
    if (!ok) line += " (" + HumanFailure(failure) + ")";
    session.Out(line + "\n");
  }
  return session.Finish(ok ? kExitOk : kExitRequestFailed);
}

int RunFileRead(const std::vector<std::string>& words, const AppSettings& appSettings) {
  DeviceRun run(appSettings);
  // "fc" is listed although its value is not read here: the words still contain the --fc that led
  // to this command, and ParseArgs has to accept it.
  if (!Start(run, words, {{"fc", true}, {"file", true}, {"record", true}, {"count", true}},
             ReadHelp))
    return run.status;
  auto& [args, session, settings, unit, status] = run;
  ModbusConnection& connection = session.context().panelConnection;
  long long file = 0, record = 0, count = 0;
  // The upper bound for --count comes from the function code's own table entry, so the check
  // follows that table.
  const long long maxCount = Modbus::InfoOf(Modbus::FunctionCode::ReadFileRecord).maxRead;
  if (!Number(args, "file", 1, 65535, 1, file) || !Number(args, "record", 0, 9999, 0, record) ||
      !Number(args, "count", 1, maxCount, 1, count)) {
    connection.Disconnect();
    return session.Finish(kExitUsage);
  }
  session.ForgetLastTrace();
  std::vector<uint16_t> records;
  if (!connection.ReadFileRecord(unit, static_cast<uint16_t>(file), static_cast<uint16_t>(record),
                                 static_cast<uint16_t>(count), records)) {
    return Failed(session, connection);
  }
  connection.Disconnect();
  std::string out;
  if (session.format() == Format::Json) {
    out = "{\"unit\":" + std::to_string(unit) + ",\"file\":" + std::to_string(file) +
          ",\"record\":" + std::to_string(record) + ",\"values\":[";
    for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + std::to_string(records[i]);
    out += "]}\n";
  } else {
    for (size_t i = 0; i < records.size(); ++i) {
      // Each line is labelled with its own record number: --record 10 --count 3 prints records 10,
      // 11 and 12. The cast keeps the sum signed, as record is.
      out += Tr("file ", "Datei ") + std::to_string(file) + Tr(" record ", " Satz ") +
             std::to_string(record + static_cast<long long>(i)) + ": " +
             std::to_string(records[i]) + "\n";
    }
  }
  session.Out(out);
  return session.Finish(kExitOk);
}

int RunMaskWrite(const std::vector<std::string>& words, const AppSettings& appSettings) {
  DeviceRun run(appSettings);
  if (!Start(run, words, {{"fc", true}, {"start", true}, {"and", true}, {"or", true}}, WriteHelp))
    return run.status;
  auto& [args, session, settings, unit, status] = run;
  ModbusConnection& connection = session.context().panelConnection;
  long long address = 0, andMask = 0, orMask = 0;
  // Both masks must be given, because Number would quietly use 0 for a missing one, and 0 is a
  // real mask that changes the register. The device computes (current AND and) OR (or AND NOT
  // and): 0x1234 with and 0xFF00, or 0x0056 becomes 0x1256.
  if (!args.Has("and") || !args.Has("or")) {
    PrintError(Tr("--fc 22 needs --and and --or", "--fc 22 braucht --and und --or"));
    connection.Disconnect();
    return session.Finish(kExitUsage);
  }
  if (!Number(args, "start", 0, 65535, 0, address) || !Number(args, "and", 0, 65535, 0, andMask) ||
      !Number(args, "or", 0, 65535, 0, orMask)) {
    connection.Disconnect();
    return session.Finish(kExitUsage);
  }
  session.ForgetLastTrace();
  if (!connection.MaskWriteRegister(unit, static_cast<uint16_t>(address),
                                    static_cast<uint16_t>(andMask),
                                    static_cast<uint16_t>(orMask))) {
    return Failed(session, connection);
  }
  connection.Disconnect();
  if (session.format() == Format::Json) {
    session.Out("{\"unit\":" + std::to_string(unit) + ",\"address\":" + std::to_string(address) +
                ",\"ok\":true}\n");
  } else {
    session.Out("FC 22 " + std::to_string(address) + ": OK\n");
  }
  return session.Finish(kExitOk);
}

// Finds the function code in the raw words, before any option table is applied, since the code
// decides which command parses them. The first --fc with a whole number wins.
int FunctionCodeOption(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    if (words[i] == "--fc" && i + 1 < words.size()) value = words[i + 1];
    // Five characters are skipped, the length of "--fc=", so "--fc=22" leaves "22".
    if (words[i].rfind("--fc=", 0) == 0) value = words[i].substr(5);
    // Words after "--" are positionals, so an --fc among them is not an option.
    if (words[i] == "--") break;
    if (const auto code = ParseInteger(value)) return static_cast<int>(*code);
  }
  // No function code is negative, so -1 can stand for "none given".
  return -1;
}
