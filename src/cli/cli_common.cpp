// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_common.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "diagnostics/capture_writer.hpp"
#include "diagnostics/pcap_export.hpp"
#include "diagnostics/transaction_stats.hpp"
#include "engine/frames.hpp"
#include "model/structure_file.hpp"
#include "platform/atomic_file.hpp"
#include "settings/secret_store.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_paths.hpp"
#include "settings/user_settings.hpp"
#include "text/error_text.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"
#include "text/utf.hpp"
#include "wiring/communication_settings.hpp"
#include "wiring/cycle_json.hpp"
#ifdef TESSIVO_HAVE_SECRET_SERVICE
#include "settings/secret_service.hpp"
#endif

// Turns parsed command-line options into connection settings, connects, and reports output,
// statistics and failures for one run. A Session is built first, and its Configure must run before
// any request, because it decides what the trace sink prints, counts and captures.
// ConnectionFromArgs then fills the settings that ConnectOrReport connects with. While requests
// run, the sink keeps the last master frame of each thread, and FailureOf and ExceptionCodeOf
// explain a failure from that frame. Finish ends the run and may replace its exit status when
// output was lost.
std::vector<OptionSpec> ConnectionOptions() {
  return {{"tcp", true},
          {"rtu-over-tcp", true},
          {"rtu", true},
          {"baud", true},
          {"parity", true},
          {"stop-bits", true},
          {"data-bits", true},
          {"unit", true},
          {"timeout", true},
          {"retries", true},
          {"accept-other-unit", false},
          {"tls", true},
          {"cert", true},
          {"key", true},
          {"ca", true},
          {"no-verify-host", false}};
}

// The functions below look these names up again as plain strings, for example "base" in
// BaseFromArgs and "file" in LoadStructures, so a renamed option has to change in both places.
std::vector<OptionSpec> AddressOptions() {
  return {{"fc", true},        {"start", true},  {"count", true},  {"type", true},
          {"order", true},     {"scale", true},  {"offset", true}, {"base", true},
          {"structure", true}, {"detail", true}, {"file", true}};
}

// Session::Configure reads these except "help", which it leaves to its caller.
std::vector<OptionSpec> CommonOptions() {
  return {{"format", true}, {"pcap", true}, {"trace", false}, {"stats", false}, {"help", false}};
}

// Groups are appended in the order given and duplicates are kept, so two groups naming the same
// option give two entries.
std::vector<OptionSpec> Join(std::vector<std::vector<OptionSpec>> groups) {
  std::vector<OptionSpec> all;
  for (auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// The newline is added here, so callers pass the text without one.
void PrintError(const std::string& text) {
  std::fputs(("tessivo-cli: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

Session::Session(const AppSettings& settings)
    // A headless run keeps no trace records: --pcap streams and --stats counts each frame as it
    // passes, so a serve or poll running for days stays at the size it started with.
    : context_(std::make_unique<CoreContext>(StructureFilePathAtStart(), 0)) {
  // The window's settings: the language and the Communication values. Nothing here saves them.
  context_->settings = settings;

  CoreSinks sinks;
  // Runs on whichever thread made the frame, so several calls can overlap. It captures this, which
  // is why the context has to go before the other members do.
  sinks.trace = [this](const Modbus::TraceFrame& frame) {
    {
      // The lock covers just the map and the counter. The mutex is not recursive, so calling
      // onTrace inside this block would deadlock as soon as the handler asked for LastTrace or
      // PrintStats.
      std::lock_guard lock(traceMutex_);
      // Only a master's request is asked about afterwards (FailureOf): a slave's frames are not
      // copied. Per thread: several poll links make requests at once.
      if (!frame.isSlave) lastTrace_[std::this_thread::get_id()] = frame;
      // Unlike lastTrace_, the counter takes the frames of both roles, so the statistics also work
      // for a slave.
      if (stats_) counter_.Add(frame);
    }
    // A fault served on purpose is said whether or not frames are traced: the run must not look
    // like a device that misbehaves by itself.
    const int fc = frame.request.size() >= 8 ? frame.request[7] : -1;
    // In a Modbus/TCP frame the function code is byte 7, after the seven-byte header. A request
    // shorter than 8 bytes gives -1, and the line is then written without the FC part.
    if (frame.isSlave && !frame.injectedFault.empty()) {
      std::string line = Tr("Slave: injected fault: ", "Slave: injizierter Fehler: ") +
                         frame.injectedFault + ", unit " + std::to_string(frame.unitId);
      if (fc >= 0) line += ", FC " + std::to_string(fc);
      std::fputs((line + "\n").c_str(), stderr);
      std::fflush(stderr);
    }
    // Capture and onTrace come before the test of trace_, so they get their frames without --trace
    // as well.
    if (capture_) capture_->Add(frame);
    if (onTrace) onTrace(frame);
    if (!trace_) return;
    // Frames go to standard error, so that standard output stays data only. A slave receives
    // the request and sends the answer.
    const int64_t sentMs = frame.timestampUs / 1000;
    // The latency is added in microseconds before dividing, so the fractions are not lost twice:
    // 1000400 us plus 2700 us gives 1003 ms, while dividing each part first would give 1002.
    const int64_t answeredMs = (frame.timestampUs + frame.latencyUs) / 1000;
    std::string text =
        IsoUtcMillis(sentMs) + (frame.isSlave ? " RX " : " TX ") + HexDump(frame.request) + "\n";
    text += IsoUtcMillis(answeredMs) + (frame.isSlave ? " TX " : " RX ");
    if (frame.response.empty()) {
      text += Tr("(none)", "(keine)");
    } else {
      text += HexDump(frame.response);
    }
    // Divided as a floating-point number to keep the part below a millisecond: 2700 us is 2.7 ms,
    // not 2.
    text += "  " + FormatShortest15(static_cast<double>(frame.latencyUs) / 1000.0) + " ms";
    if (!frame.injectedFault.empty()) {
      text += Tr("  injected: ", "  injiziert: ") + frame.injectedFault;
    }
    if (frame.isTimeout) text += Tr("  timeout", "  Zeitüberschreitung");
    if (frame.isCrcError) text += Tr("  CRC error", "  CRC-Fehler");
    if (frame.isException) text += "  Exception";  // the same word in both languages
    text += "\n";
    // The request line and the answer line go out in one call, which keeps an exchange together
    // when several links trace at once.
    std::fputs(text.c_str(), stderr);
  };
  InstallCoreCallbacks(*context_, std::move(sinks));
}

// The context first: its connections' threads reach the members below through the sinks.
Session::~Session() {
  // Left to the language, members are destroyed in reverse order of declaration, and context_,
  // declared first, would go last, after the mutex, map and capture that its threads still use.
  context_.reset();
}

// status is written only when the result is false. Each failure has already been reported, so the
// caller has just to return the status.
bool Session::Configure(const Args& args, const std::vector<Format>& allowed, int& status) {
  const std::string name = args.Get("format").value_or("text");
  bool known = true;
  if (name == "text") {
    format_ = Format::Text;
  } else if (name == "csv") {
    format_ = Format::Csv;
  } else if (name == "json") {
    format_ = Format::Json;
  } else if (name == "ndjson") {
    format_ = Format::Ndjson;
  } else {
    // An unknown name leaves format_ at its earlier value, which may well be in the allowed list,
    // so known has to be tested beside fits.
    known = false;
  }
  bool fits = false;
  for (Format f : allowed) fits = fits || f == format_;
  if (!known || !fits) {
    PrintError(Tr("this command has no output format ", "dieser Befehl kennt das Ausgabeformat ") +
               name + Tr("", " nicht"));
    status = kExitUsage;
    return false;
  }
  trace_ = args.Has("trace");
  stats_ = args.Has("stats");
  if (auto pcap = args.Get("pcap")) {
    pcapPath_ = *pcap;
    // The capture's header now, so that an unwritable path ends the run before any work.
    std::string error;
    capture_ = std::make_unique<CaptureFileStream>();
    if (!capture_->Open(PathFromUtf8(pcapPath_), CaptureFormatOf(pcapPath_), &error)) {
      // Without this reset the trace sink would add frames to a stream that never opened, and
      // Finish would try to close it.
      capture_.reset();
      PrintError(Tr("cannot write ", "kann nicht schreiben: ") + pcapPath_ + ": " + error);
      status = kExitOutput;
      return false;
    }
  }
  return true;
}

bool Session::Out(const std::string& text) {
  // The first failure is remembered, so later calls return at once and the error text appears only
  // once, even if a caller keeps writing in a loop.
  if (outputFailed_) return false;
  // Flushing on each call lets a reader see every result as it comes, and brings a full disk or
  // closed pipe to light here rather than at exit.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    outputFailed_ = true;
    PrintError(
        Tr("cannot write to standard output", "kann nicht auf die Standardausgabe schreiben"));
    return false;
  }
  return true;
}

// Returns a copy made under the lock, because another thread's frame may change the map at any
// moment. It sees the calling thread's requests only.
std::optional<Modbus::TraceFrame> Session::LastTrace() const {
  std::lock_guard lock(traceMutex_);
  const auto found = lastTrace_.find(std::this_thread::get_id());
  if (found == lastTrace_.end()) return std::nullopt;
  return found->second;
}

// To be called before a request: if that request fails without producing a frame, FailureOf would
// otherwise explain it with the record of the one before.
void Session::ForgetLastTrace() {
  std::lock_guard lock(traceMutex_);
  lastTrace_.erase(std::this_thread::get_id());
}

void Session::PrintStats() {
  if (!stats_) return;
  // The numbers are copied under the lock and formatted after it, so that threads with frames to
  // count do not wait for the output.
  TransactionStats stats;
  {
    std::lock_guard lock(traceMutex_);
    stats = counter_.Stats();
  }
  std::fputs((StatisticsText(stats) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Statistics come first, so they are shown even when closing the capture fails. Lost output
// outranks the status passed in: a run that ended with 1 returns 6 if its capture could not be
// completed.
int Session::Finish(int status) {
  PrintStats();
  if (capture_) {
    std::string error;
    if (!capture_->Close(&error)) {
      PrintError(Tr("cannot write ", "kann nicht schreiben: ") + pcapPath_ + ": " + error);
      return kExitOutput;
    }
  }
  if (outputFailed_) return kExitOutput;
  return status;
}

namespace {

// HOST[:PORT]; the port defaults to 502, the Modbus port.
bool HostPort(const std::string& text, std::string& host, uint16_t& port, std::string& error) {
  // Set before parsing, so that a text without a port keeps the default: "plc" gives 502,
  // "plc:1502" gives 1502.
  port = 502;
  HostText parsed;
  if (!ParseHostPort(text, parsed, port, error)) return false;
  host = parsed.host;
  return true;
}

// An absent option is a success that leaves value untouched, so callers put the default in value
// beforehand. Both limits are allowed values; "--stop-bits 3" is refused with "--stop-bits must be
// 1..2: 3".
bool IntegerOption(const Args& args, const char* name, long long low, long long high,
                   long long& value, std::string& error) {
  const auto text = args.Get(name);
  if (!text) return true;
  // ParseInteger also reads hexadecimal, so "--unit 0x11" means 17.
  const auto number = ParseInteger(*text);
  if (!number || *number < low || *number > high) {
    error = std::string("--") + name + Tr(" must be ", " muss ") + std::to_string(low) + ".." +
            std::to_string(high) + Tr("", " sein") + ": " + *text;
    return false;
  }
  value = *number;
  return true;
}

// "mbaps://HOST[:PORT]" names a Modbus/TCP Security slave (port 802 unless given).
bool IsSecureUrl(const std::string& text) {
  return text.rfind("mbaps://", 0) == 0;
}

bool TlsHostPort(std::string text, std::string& host, uint16_t& port, std::string& error) {
  if (IsSecureUrl(text)) text = text.substr(8);
  if (!text.empty() && text.back() == '/') text.pop_back();
  port = ConnectionSettings::kDefaultTlsPort;
  HostText parsed;
  if (!ParseHostPort(text, parsed, port, error)) return false;
  host = parsed.host;
  return true;
}

}  // namespace

UserSettingsStore::UserSettingsStore() {
#ifdef TESSIVO_HAVE_SECRET_SERVICE
  // The keyring is made first because the settings file is handed a plain pointer to it and does
  // not own it.
  keyring_ = std::make_unique<SecretServiceStore>();
  storage_ = std::make_unique<SettingsFile>(SettingsDirectory(), keyring_.get());
#else
  storage_ = UserSettingsStorage();
#endif
}

// Defined here and not in the header, where SecretStore and SettingsStorage are only declared:
// unique_ptr needs the complete types to delete them.
UserSettingsStore::~UserSettingsStore() = default;

// The error is asked for on both paths, so a storage that did not open is reported the same way as
// a failed read. Callers must test the returned text, since value alone does not show a failure.
std::string ReadProtectedSetting(SettingsStorage& storage, const std::string& key,
                                 std::string& value) {
  if (storage.OpenForReading()) {
    value = storage.ReadProtectedText(key, "");
    storage.Close();
  }
  return storage.LastError();
}

// The pass phrase of the TLS key, from where the window stored it.
static bool ReadTlsPassphrase(std::string& passphrase) {
  UserSettingsStore user;
  if (const std::string why =
          ReadProtectedSetting(user.storage(), "tls_key_passphrase", passphrase);
      !why.empty()) {
    PrintError(why);
    return false;
  }
  return true;
}

// Options that are absent leave the file settings as they were. s.transport must already be set,
// because IsTls decides whether the pass phrase is read; ConnectionFromArgs calls this after
// choosing the transport.
bool TlsFilesFromArgs(const Args& args, ConnectionSettings& s) {
  if (auto ca = args.Get("ca")) s.tlsCaFile = *ca;
  if (auto cert = args.Get("cert")) s.tlsCertFile = *cert;
  if (auto key = args.Get("key")) s.tlsKeyFile = *key;
  if (args.Has("no-verify-host")) s.tlsVerifyHost = false;
  // The pass phrase stays in the keyring (or sealed in the settings file) unless TLS is used.
  if (!s.IsTls()) return true;
  return ReadTlsPassphrase(s.tlsKeyPassphrase);
}

namespace {

// True means that there is an error, the opposite of the other option checks here.
bool TlsOptionsWithoutTls(const Args& args, std::string& error) {
  for (const char* name : {"cert", "key", "ca", "no-verify-host"}) {
    if (args.Has(name)) {
      error = std::string("--") + name + Tr(" needs --tls", " braucht --tls");
      return true;
    }
  }
  return false;
}

}  // namespace

// Fills s step by step, so after a false result it may be partly changed and should not be used.
// Options that were not given keep what the caller had put in s, or what the Communication
// settings apply.
bool ConnectionFromArgs(const Args& args, const AppSettings& appSettings, bool needTarget,
                        ConnectionSettings& s, std::string& error) {
  const bool tlsTarget = args.Get("tls").value_or("") != "";  // serve's --tls is a switch
  // Each Has counts as 0 or 1, so "--tcp a --rtu b" gives 2 and is refused, while "--tcp a --tcp
  // b" gives 1 and the last value is used.
  const int targets = args.Has("tcp") + args.Has("rtu-over-tcp") + args.Has("rtu") + tlsTarget;
  if (targets > 1) {
    error = Tr("give only one of --tcp, --tls, --rtu-over-tcp, --rtu",
               "nur eine der Optionen --tcp, --tls, --rtu-over-tcp, --rtu angeben");
    return false;
  }
  if (targets == 0 && needTarget) {
    error = Tr("one of --tcp, --tls, --rtu-over-tcp, --rtu is needed",
               "eine der Optionen --tcp, --tls, --rtu-over-tcp, --rtu fehlt");
    return false;
  }
  s.role = ConnectionSettings::Master;
  const auto tcpTarget = args.Get("tcp");
  if (auto tls = tlsTarget ? args.Get("tls") : std::nullopt;
      tls || (tcpTarget && IsSecureUrl(*tcpTarget))) {
    s.transport = ConnectionSettings::Transport::Tls;
    if (!TlsHostPort(tls ? *tls : *tcpTarget, s.ipAddress, s.port, error)) return false;
  } else if (tcpTarget) {
    s.transport = ConnectionSettings::Transport::Tcp;
    if (!HostPort(*tcpTarget, s.ipAddress, s.port, error)) return false;
  } else if (auto rot = args.Get("rtu-over-tcp")) {
    s.transport = ConnectionSettings::Transport::RtuOverTcp;
    if (!HostPort(*rot, s.ipAddress, s.port, error)) return false;
  } else if (auto rtu = args.Get("rtu")) {
    s.transport = ConnectionSettings::Transport::Rtu;
    s.serialPort = *rtu;
  }
  // The wide copies start from the current settings and are narrowed only after the range checks,
  // so an oversized number is refused instead of being cut down to a valid-looking one.
  long long baud = s.baudRate, stop = s.stopBits, data = s.dataBits;
  if (!IntegerOption(args, "baud", 1, 4000000, baud, error) ||
      !IntegerOption(args, "stop-bits", 1, 2, stop, error) ||
      !IntegerOption(args, "data-bits", 5, 8, data, error)) {
    return false;
  }
  s.baudRate = static_cast<uint32_t>(baud);
  s.stopBits = static_cast<uint8_t>(stop);
  s.dataBits = static_cast<uint8_t>(data);
  if (auto parity = args.Get("parity")) {
    // Only a single upper-case letter passes, so taking the first character below loses nothing.
    if (*parity != "N" && *parity != "E" && *parity != "O") {
      error = Tr("--parity must be N, E or O", "--parity muss N, E oder O sein");
      return false;
    }
    s.parity = (*parity)[0];
  }
  // Has to come before --timeout and --retries are read: the values it applies become their
  // defaults, and applying it later would overwrite what the user typed.
  ApplyCommunicationSettings(appSettings, s);
  long long timeout = s.responseTimeoutMs, retries = s.retries;
  if (!IntegerOption(args, "timeout", 1, 3600000, timeout, error) ||
      !IntegerOption(args, "retries", 0, 100, retries, error)) {
    return false;
  }
  s.responseTimeoutMs = static_cast<int>(timeout);
  s.retries = static_cast<int>(retries);
  // The option can only switch this on; without it the value already in the settings stands.
  if (args.Has("accept-other-unit")) s.acceptOtherUnit = true;
  // Without needTarget this test is skipped, as TLS may be chosen by a bare --tls switch that the
  // transport choice above does not count.
  if (needTarget && !s.IsTls() && TlsOptionsWithoutTls(args, error)) return false;
  if (needTarget && !TlsFilesFromArgs(args, s)) {
    error = Tr("the key's pass phrase could not be read",
               "die Passphrase des Schlüssels ist nicht lesbar");
    return false;
  }
  return true;
}

// The caller's unit is the default and stays unchanged on an error. The check comes before the
// cast, since 256 would otherwise turn into unit 0.
bool UnitFromArgs(const Args& args, uint8_t& unit, std::string& error) {
  long long value = unit;
  if (!IntegerOption(args, "unit", 0, 255, value, error)) return false;
  unit = static_cast<uint8_t>(value);
  return true;
}

bool ConnectOrReport(ModbusConnection& connection, const ConnectionSettings& settings) {
  // The connection's own texts say why it failed (refused, no such port). A slave's listener
  // thread writes too, from the moment it starts, so the collector locks, and it stays installed:
  // the callback is never reassigned while that thread may call it.
  struct Collector {
    std::mutex mutex;
    bool collecting = true;
    std::vector<std::string> lines;
  };
  // Shared with the callback, because a slave's listener can call it long after this function has
  // returned.
  const auto collector = std::make_shared<Collector>();
  connection.logCallback = [collector](const std::string& line) {
    std::lock_guard lock(collector->mutex);
    if (collector->collecting) collector->lines.push_back(line);
  };
  connection.logWanted = true;
  const bool ok = connection.Connect(settings);
  {
    std::lock_guard lock(collector->mutex);
    // From here on a callback that stays installed drops its lines; otherwise the list would grow
    // for as long as the slave runs.
    collector->collecting = false;
  }
  // A master starts no thread of its own, so its callback can go: with none installed, the
  // engine does not format a text line for every frame. A slave's stays, but unwanted.
  if (settings.IsMaster()) {
    connection.logCallback = nullptr;
  } else {
    connection.logWanted = false;
  }
  if (settings.IsMaster() && settings.acceptOtherUnit) {
    // Said once a run: a poll would repeat it every cycle.
    const auto warned = std::make_shared<std::atomic<bool>>(false);
    connection.warningCallback = [warned](const std::string& line) {
      // exchange returns the earlier value, so exactly one caller sees false and prints, even when
      // two warnings arrive together.
      if (!warned->exchange(true)) PrintError(Tr("warning: ", "Warnung: ") + line);
    };
  }
  if (ok) return true;
  std::string text = Tr("could not connect", "Verbindung fehlgeschlagen");
  // Still needed after collecting has ended, because a listener thread may be inside the callback
  // at this moment.
  std::lock_guard lock(collector->mutex);
  for (const std::string& line : collector->lines) text += ": " + line;
  PrintError(text);
  return false;
}

// Meant for a request already known to have failed, and on the thread that made it: a good answer
// would also end at "bad response". The tokens stay English in every language, since HumanFailure
// compares them literally.
std::string FailureOf(const Session& session, const ModbusConnection& connection) {
  const auto trace = session.LastTrace();
  // With no record the request never became a frame, so only the state of the connection can tell
  // the two cases apart.
  if (!trace) return connection.IsConnected() ? "send failed" : "not connected";
  if (trace->isCancelled) return "cancelled";
  if (trace->isTimeout) return "timeout";
  if (trace->isCrcError) return "crc error";
  // The exception code follows the function code, at byte 8. An answer ending in 83 02 gives
  // "exception 2"; one too short to hold the code falls through to "bad response".
  if (trace->isException && trace->response.size() > 8) {
    return "exception " + std::to_string(trace->response[8]);
  }
  return "bad response";
}

int ExceptionCodeOf(const Session& session) {
  const auto trace = session.LastTrace();
  if (!trace || !trace->isException || trace->response.size() <= 8) return 0;
  return trace->response[8];
}

bool ReadInputFile(const std::string& path, std::string& text, std::string& problem) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  // Looked up before opening, because opening a FIFO would wait for a writer. status follows
  // symbolic links, so a link to a regular file is accepted.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (!error && std::filesystem::is_directory(status)) {
    problem = Tr("is a folder", "ist ein Ordner");
    return false;
  }
  // A failed lookup or a missing file is let through on purpose: the read below then fails and
  // supplies the system's own error text.
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    problem = Tr("is not a regular file", "ist keine reguläre Datei");
    return false;
  }
  platform::FileRead read = platform::ReadFileReportingError(file);
  if (!read.bytes) {
    problem = ErrorNumberText(read.error);
    return false;
  }
  text = std::move(*read.bytes);
  return true;
}

// The store is replaced only after the whole text was read and found complete, so a damaged file
// leaves the structures already loaded in place.
bool LoadStructures(const Args& args, CoreContext& context) {
  const std::string path = args.Get("file").value_or(PathToUtf8(context.structures.filePath()));
  std::string text;
  std::string problem;
  if (!ReadInputFile(path, text, problem)) {
    PrintError(Tr("cannot read the structure file ", "kann die Strukturdatei nicht lesen: ") +
               path + ": " + problem);
    return false;
  }
  StructureText read = ReadStructureText(text);
  if (!read.complete) {
    PrintError(Tr("the structure file cannot be read: ", "die Strukturdatei ist nicht lesbar: ") +
               path + ": " + read.error);
    return false;
  }
  context.structures.ReplaceAll(std::move(read.structures));
  return true;
}

// An exact name wins over an id, so a structure really named "#5" is found before the one with id
// 5. Names are case-sensitive, and the first match is taken if two are equal.
const Modbus::ModbusStructure* FindStructureByName(const CoreContext& context,
                                                   const std::string& name) {
  for (const Modbus::ModbusStructure& s : context.structures.structures()) {
    if (s.name == name) return &s;
  }
  if (name.size() > 1 && name.front() == '#') {
    // The id goes through ParseInteger, so "#0x10" finds id 16, and a text such as "#5a" is no id
    // and ends in the error below.
    if (const auto id = ParseInteger(std::string_view(name).substr(1))) {
      for (const Modbus::ModbusStructure& s : context.structures.structures()) {
        if (s.id == *id) return &s;
      }
    }
  }
  PrintError(Tr("no structure named ", "keine Struktur namens ") + name);
  return nullptr;
}

namespace {

// Changes ASCII letters only, whatever the locale, and makes "-" and "_" equal, so "little-endian"
// matches LITTLE_ENDIAN.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  return text;
}

}  // namespace

// base is written only on success. An absent option counts as "0".
bool BaseFromArgs(const Args& args, int& base) {
  const auto value = ParseInteger(args.Get("base").value_or("0"));
  if (!value || (*value != 0 && *value != 1)) {
    PrintError(Tr("--base must be 0 or 1", "--base muss 0 oder 1 sein"));
    return false;
  }
  base = static_cast<int>(*value);
  return true;
}

bool DataTypeFromArg(const std::string& text, Modbus::DataType& type) {
  const std::string name = Upper(text);
  // The bounds are the numeric values of DataType, so a type added with a value above 11 is not
  // found until the limit is raised.
  for (int i = 0; i <= 11; ++i) {
    const auto t = static_cast<Modbus::DataType>(i);
    if (name == DataTypeName(t)) {
      type = t;
      return true;
    }
  }
  return false;
}

// Accepts the short alias or the full name, both after Upper: "be-swap" becomes "BE_SWAP" and
// selects BIG_ENDIAN_SWAP. order is left alone when nothing matches.
bool ByteOrderFromArg(const std::string& text, Modbus::ByteOrder& order) {
  const std::string name = Upper(text);
  const struct {
    const char* alias;
    Modbus::ByteOrder order;
  } aliases[] = {{"BE", Modbus::ByteOrder::BIG_ENDIAN},
                 {"LE", Modbus::ByteOrder::LITTLE_ENDIAN},
                 {"BE_SWAP", Modbus::ByteOrder::BIG_ENDIAN_SWAP},
                 {"LE_SWAP", Modbus::ByteOrder::LITTLE_ENDIAN_SWAP}};
  for (const auto& a : aliases) {
    if (name == a.alias || name == ByteOrderName(a.order)) {
      order = a.order;
      return true;
    }
  }
  return false;
}

std::string HumanFailure(const std::string& token) {
  if (token.rfind("exception ", 0) == 0) {
    // 10 is the length of "exception ", so "exception 2" leaves "2". A rest that is not a number
    // is looked up as code 0.
    const auto code = ParseInteger(token.substr(10));
    return Tr("exception ", "Exception ") + ExceptionCodeText(static_cast<int>(code.value_or(0)));
  }
  const struct {
    const char* token;
    const char* english;
    // The table also holds tokens that FailureOf does not return, such as "no data" and
    // "mismatch". The spelling must match the token exactly.
    const char* german;
  } texts[] = {{"timeout", "no answer (timeout)", "keine Antwort (Zeitüberschreitung)"},
               {"crc error", "CRC error", "CRC-Fehler"},
               {"bad response", "malformed response", "fehlerhafte Antwort"},
               {"not connected", "not connected", "nicht verbunden"},
               {"send failed", "send failed", "Senden fehlgeschlagen"},
               {"cancelled", "cancelled", "abgebrochen"},
               {"no data", "no data in the response", "keine Daten in der Antwort"},
               {"short response", "fewer values than asked for", "weniger Werte als angefragt"},
               {"mismatch", "read back differs", "zurückgelesener Wert weicht ab"}};
  for (const auto& t : texts) {
    if (token == t.token) return Tr(t.english, t.german);
  }
  // An unknown token is shown as it is, so a new one still appears in the message, though
  // untranslated.
  return token;
}
