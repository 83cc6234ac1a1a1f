// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cli/commands.hpp"
#include "cli/encoding.hpp"
#include "cli/reading.hpp"
#include "cli/served_log.hpp"
#include "cli/stop_signals.hpp"
#include "engine/unit_list.hpp"
#include "sim/simulation_file.hpp"
#include "sim/simulation_runner.hpp"
#include "sim/slave_script.hpp"
#include "text/host_text.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"

namespace {

// Turns an address written in the user's numbering into the zero-based one. With base 1, "1" gives
// 0 and "65536" gives 65535, while "0" is refused. The range is checked before the cast, which
// would otherwise wrap silently.
bool Address(const std::string& key, int base, uint16_t& address) {
  const auto a = ParseInteger(key);
  if (!a || *a < base || *a > 65535 + base) return false;
  address = static_cast<uint16_t>(*a - base);
  return true;
}

// Appends the registers of one JSON value to out: one for a plain number, several for an array or
// a typed object. After a failure out may hold the elements of an array that came before the bad
// one, so the caller must discard it.
bool RegisterValue(const JsonValue& v, std::vector<uint16_t>& out, std::string& error) {
  if (v.IsNumber()) {
    const auto n = ParseInteger(v.numberText);
    if (!n || *n < -32768 || *n > 65535) {
      error = Tr("a register value is an integer 0..65535 (or -32768..-1): ",
                 "ein Registerwert ist eine Ganzzahl 0..65535 (oder -32768..-1): ") +
              v.numberText;
      return false;
    }
    // A negative number is stored as its two's complement pattern: -1 becomes 65535 and -32768
    // becomes 32768.
    out.push_back(static_cast<uint16_t>(*n));
    return true;
  }
  if (v.IsArray()) {
    for (const JsonValue& item : std::get<JsonValue::Array>(v.data)) {
      // An array may hold numbers and typed objects but no further array, which keeps the
      // recursion one level deep. The nested array is refused before the recursive call could set
      // an error, hence the fallback text.
      if (item.IsArray() || !RegisterValue(item, out, error)) {
        if (error.empty()) error = Tr("arrays hold numbers", "Felder enthalten Zahlen");
        return false;
      }
    }
    return true;
  }
  if (v.IsObject()) {
    Modbus::ModbusDetail d;
    const JsonValue* type = v.Find("type");
    const JsonValue* order = v.Find("order");
    const JsonValue* value = v.Find("value");
    // The order of the tests matters: each std::get runs only after the matching IsString, as it
    // throws on another type. A missing "order" leaves the default byte order of d.
    if (!type || !type->IsString() ||
        !DataTypeFromArg(std::get<std::string>(type->data), d.dataType) ||
        (order && (!order->IsString() ||
                   !ByteOrderFromArg(std::get<std::string>(order->data), d.byteOrder))) ||
        !value) {
      error = Tr(
          "a typed value needs \"type\", \"value\" and may have \"order\", \"scale\", \"offset\"",
          "ein typisierter Wert braucht \"type\", \"value\" und kann \"order\", \"scale\", "
          "\"offset\" haben");
      return false;
    }
    for (const char* name : {"scale", "offset"}) {
      // Without a number here, d keeps its default. The first letter is enough to tell the two
      // names apart.
      if (const JsonValue* n = v.Find(name); n && n->IsNumber()) {
        (name[0] == 's' ? d.scale : d.offset) = std::get<double>(n->data);
      }
    }
    std::string text;
    // The number is handed on as text and not as a double, so a 64-bit integer beyond 53 bits is
    // not rounded on its way to EncodeValue.
    if (value->IsNumber()) text = value->numberText;
    if (value->IsString()) text = std::get<std::string>(value->data);
    if (value->IsBool()) text = std::get<bool>(value->data) ? "1" : "0";
    if (d.dataType == Modbus::DataType::STRING) {
      // A register holds two bytes, rounded up for an odd length: 5 bytes need 3 registers. The
      // size counts UTF-8 bytes, not characters.
      d.arraySize = static_cast<int32_t>((text.size() + 1) / 2);
    }
    std::vector<uint16_t> registers;
    if (!EncodeValue(text, d, registers, error)) return false;
    // The registers are collected separately first, so a value that fails to encode adds nothing
    // to out.
    out.insert(out.end(), registers.begin(), registers.end());
    return true;
  }
  error = Tr("a register value is a number, an array or a typed object",
             "ein Registerwert ist eine Zahl, ein Feld oder ein typisiertes Objekt");
  return false;
}

// The counterpart of RegisterValue for single bits, with the same limit of one array level. It
// gives no error text; LoadValues words the message.
bool CoilValue(const JsonValue& v, std::vector<bool>& out) {
  if (v.IsBool()) {
    out.push_back(std::get<bool>(v.data));
    return true;
  }
  // The text of the number is compared, so only the spellings 0 and 1 pass, not 1.0.
  if (v.IsNumber() && (v.numberText == "0" || v.numberText == "1")) {
    out.push_back(v.numberText == "1");
    return true;
  }
  if (!v.IsArray()) return false;
  for (const JsonValue& item : std::get<JsonValue::Array>(v.data)) {
    if (item.IsArray() || !CoilValue(item, out)) return false;
  }
  return true;
}

bool IsSimulationFile(const std::string& path) {
  // The size test keeps the subtraction from wrapping below zero and also refuses a name that is
  // nothing but the extension. The comparison is case-sensitive.
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".tsim") == 0;
}

// Puts the values file into the bank. False after an error text.
bool LoadValues(const std::string& path, int base, RegisterBank& bank) {
  std::string text;
  std::string problem;
  if (!ReadInputFile(path, text, problem)) {
    PrintError(Tr("cannot read ", "kann nicht lesen: ") + path + ": " + problem);
    return false;
  }
  JsonValue root;
  std::string error;
  if (!ParseJson(text, root, error) || !root.IsObject()) {
    // The error is empty when the text is valid JSON but its top level is something other than an
    // object.
    PrintError(path + ": " + (error.empty() ? Tr("not a JSON object", "kein JSON-Objekt") : error));
    return false;
  }
  // Entries are written to the bank as they are read, so an error further down leaves the earlier
  // ones in place. RunServe ends the command in that case, before anything is served.
  for (const JsonValue::Member& table : std::get<JsonValue::Object>(root.data)) {
    const bool registerTable = table.key == "holding" || table.key == "input";
    const bool bitTable = table.key == "coils" || table.key == "discrete";
    if ((!registerTable && !bitTable) || !table.value.IsObject()) {
      PrintError(path + ": \"" + table.key + "\": " +
                 Tr("expected \"holding\", \"input\", \"coils\" or \"discrete\" with an "
                    "object of addresses",
                    "erwartet \"holding\", \"input\", \"coils\" oder \"discrete\" mit "
                    "einem Objekt von Adressen"));
      return false;
    }
    for (const JsonValue::Member& entry : std::get<JsonValue::Object>(table.value.data)) {
      uint16_t address = 0;
      if (!Address(entry.key, base, address)) {
        PrintError(path + ": " + Tr("not an address: ", "keine Adresse: ") + entry.key);
        return false;
      }
      if (registerTable) {
        // One entry can fill a run of addresses starting at its key: with base 1, "10": [7, 8]
        // puts 7 at address 9 and 8 at address 10.
        std::vector<uint16_t> registers;
        if (!RegisterValue(entry.value, registers, error)) {
          PrintError(path + ": " + table.key + " " + entry.key + ": " + error);
          return false;
        }
        if (table.key == "holding") {
          bank.SetHoldingRegisters(address, registers);
        } else {
          bank.SetInputRegisters(address, registers);
        }
      } else {
        std::vector<bool> bits;
        if (!CoilValue(entry.value, bits)) {
          PrintError(path + ": " + table.key + " " + entry.key + ": " +
                     Tr("a bit is true, false, 0, 1 or an array of them",
                        "ein Bit ist true, false, 0, 1 oder ein Feld davon"));
          return false;
        }
        if (table.key == "coils") {
          bank.SetCoils(address, bits);
        } else {
          bank.SetDiscreteInputs(address, bits);
        }
      }
    }
  }
  return true;
}

// PORT, ADDR:PORT or [ADDR]:PORT; ADDR a numeric address of this machine, "0.0.0.0", "::" or
// "*" for every address.
bool ListenAddress(const std::string& text, std::string& address, uint16_t& port,
                   std::string& error) {
  // An empty address means every address of this machine, and a bare port leaves it that way.
  address.clear();
  const auto bare = ParseInteger(text);
  if (bare) {
    if (*bare < 1 || *bare > 65535) {
      error = Tr("--listen needs a port 1..65535", "--listen braucht einen Port 1..65535");
      return false;
    }
    port = static_cast<uint16_t>(*bare);
    return true;
  }
  const std::string given = text.rfind("*:", 0) == 0 ? "0.0.0.0" + text.substr(1) : text;
  // The port must be unmistakable. An IPv6 address without brackets, such as "::1", has more than
  // one colon and is refused, while "[::1]:1502" passes. The empty text is tested first because
  // front() needs a character.
  const bool withPort = given.empty()          ? false
                        : given.front() == '[' ? given.find("]:") != std::string::npos
                                               : std::count(given.begin(), given.end(), ':') == 1;
  HostText parsed;
  if (!withPort) {
    error = Tr("--listen needs PORT, ADDR:PORT or [ADDR]:PORT: ",
               "--listen braucht PORT, ADR:PORT oder [ADR]:PORT: ") +
            text;
    return false;
  }
  if (!ParseHostPort(given, parsed, port, error)) {
    error = "--listen: " + error;
    return false;
  }
  if (parsed.kind == HostKind::Name) {
    error = Tr("--listen needs a numeric address of this machine: ",
               "--listen braucht eine numerische Adresse dieses Rechners: ") +
            text;
    return false;
  }
  // Both wildcard spellings end as the empty address set above, so the rest of the program has one
  // form for "every address" to deal with.
  if (parsed.host != "0.0.0.0" && parsed.host != "::") address = parsed.host;
  return true;
}

}  // namespace

// Runs a slave until a stop signal comes. The command line and an optional values file are turned
// into settings, register banks, a script and a runner, all of it before ConnectOrReport starts
// the service. A mistake in them therefore ends the command before a master can connect. After
// that the main thread only waits for signals, and the runner is stopped before the connection.
int RunServe(const std::vector<std::string>& words, const AppSettings& appSettings) {
  StopSignals signals(true);  // before any thread exists
  Args args;
  std::string error;
  std::vector<OptionSpec> specs = Join({ConnectionOptions(), CommonOptions()});
  for (const char* name : {"listen", "values", "base", "allow", "log", "roles", "default-role"}) {
    specs.push_back({name, true});
  }
  // serve --tls is a switch: the slave listens, it names no host.
  for (auto& spec : specs) {
    // Only this command's own copy of the specs changes. The string_view makes this a comparison
    // of the characters and not of pointers.
    if (std::string_view(spec.name) == "tls") spec.takesValue = false;
  }
  specs.push_back({"read-only", false});
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(ServeHelp().c_str(), stdout);
    return kExitOk;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text}, status)) return status;
  ConnectionSettings settings;
  // A slave has a single way in, so the options that name a remote host are refused, and so is
  // --listen together with --rtu.
  if (args.Has("tcp") || args.Has("rtu-over-tcp") || (args.Has("listen") && args.Has("rtu"))) {
    PrintError(Tr("serve takes --listen [ADDR:]PORT or --rtu DEVICE",
                  "serve nimmt --listen [ADR:]PORT oder --rtu GERÄT"));
    return session.Finish(kExitUsage);
  }
  if (!ConnectionFromArgs(args, session.context().settings, false, settings, error)) {
    PrintError(error);
    return session.Finish(kExitUsage);
  }
  if (const auto units = args.Get("unit")) {
    if (!ParseUnitList(*units, settings.unitIds, error)) {
      PrintError("--unit: " + error);
      return session.Finish(kExitUsage);
    }
    // The first unit of the list becomes the main one: a list that starts with 3 makes unitId 3.
    // front() needs the parsed list to hold at least one unit.
    settings.unitId = settings.unitIds.front();
  }
  settings.role = ConnectionSettings::Slave;
  if (args.Has("tls") && args.Has("rtu")) {
    PrintError(
        Tr("--tls serves over TCP, not with --rtu", "--tls dient über TCP, nicht mit --rtu"));
    return session.Finish(kExitUsage);
  }
  if (!args.Has("tls") && (args.Has("roles") || args.Has("default-role"))) {
    PrintError(
        Tr("--roles and --default-role need --tls", "--roles und --default-role brauchen --tls"));
    return session.Finish(kExitUsage);
  }
  if (!args.Has("rtu")) {
    settings.transport =
        args.Has("tls") ? ConnectionSettings::Transport::Tls : ConnectionSettings::Transport::Tcp;
    // Set before the next line, which falls back to settings.port when --listen is missing. The
    // default port then goes through the same check as a given one.
    if (args.Has("tls")) settings.port = ConnectionSettings::kDefaultTlsPort;
    const std::string listen = args.Get("listen").value_or(std::to_string(settings.port));
    if (!ListenAddress(listen, settings.listenAddress, settings.port, error)) {
      PrintError(error);
      return session.Finish(kExitUsage);
    }
  }
  if (const auto allow = args.Get("allow")) {
    if (!ParseAllowList(*allow, settings.allowList, error)) {
      PrintError("--allow: " + error);
      return session.Finish(kExitUsage);
    }
  }
  settings.readOnly = args.Has("read-only");
  if (const auto roles = args.Get("roles")) settings.tlsRolesFile = *roles;
  if (const auto role = args.Get("default-role")) settings.tlsDefaultRole = *role;
  if (!TlsFilesFromArgs(args, settings)) return session.Finish(kExitUsage);
  int base = 0;
  if (!BaseFromArgs(args, base)) return session.Finish(kExitUsage);
  ModbusConnection& connection = session.context().panelConnection;
  const auto values = args.Get("values");
  sim::Simulation simulation;
  // A simulation file is only parsed here and applied further down, once the units are settled.
  // Any other values file goes straight into the connection's bank.
  const bool simulating = values && IsSimulationFile(*values);
  if (simulating) {
    std::string text;
    std::string problem;
    if (!ReadInputFile(*values, text, problem)) {
      PrintError(Tr("cannot read ", "kann nicht lesen: ") + *values + ": " + problem);
      return session.Finish(kExitInput);
    }
    if (!sim::ReadSimulation(text, simulation, error)) {
      PrintError(*values + ": " + error);
      return session.Finish(kExitInput);
    }
    // Sample files are looked up from the directory of the simulation file, not from the working
    // directory. Loading them now reports a missing one at startup instead of during the run.
    for (sim::Generator& g : simulation.generators) {
      if (g.kind == sim::Generator::Kind::REPLAY &&
          !sim::LoadReplaySamples(g, PathFromUtf8(*values).parent_path(), error)) {
        PrintError(error);
        return session.Finish(kExitInput);
      }
    }
    // The file's allow-list and read-only mode, unless the command line sets them.
    if (!args.Has("allow")) settings.allowList = simulation.allowList;
    // Either side can switch read-only on and neither can switch it off, so the file cannot undo
    // --read-only and the command line cannot lift the file's setting.
    settings.readOnly = settings.readOnly || simulation.readOnly;
    settings.gatewayException = simulation.gatewayException;
    // The file's units, unless --unit names others.
    if (!args.Has("unit") && !simulation.units.empty()) {
      settings.unitIds = simulation.units;
      settings.unitId = simulation.units.front();
    }
  } else if (values && !LoadValues(*values, base, connection.bank())) {
    // LoadValues has already printed the reason.
    return session.Finish(kExitInput);
  }
  ServedLog served;
  if (const auto log = args.Get("log")) {
    if (!served.Open(*log, error)) {
      PrintError(Tr("cannot write ", "kann nicht schreiben: ") + error);
      return session.Finish(kExitOutput);
    }
    session.onTrace = [&served, path = *log](const Modbus::TraceFrame& frame) {
      // Serving goes on when the log fails. The once_flag limits the message to one per process,
      // as otherwise each further request would repeat it, and it also holds if traces arrive from
      // several threads.
      if (!served.Add(frame) && frame.isSlave) {
        static std::once_flag said;
        std::call_once(said, [&path] {
          PrintError(Tr("cannot write ", "kann nicht schreiben: ") + path +
                     Tr("; the served requests are no longer logged",
                        "; die bedienten Anfragen werden nicht mehr protokolliert"));
        });
      }
    };
  }
  // The return type is spelled out because a lambda returns by value by default, and the users of
  // bankOf must change the connection's own bank and not a copy.
  const auto bankOf = [&connection](uint8_t unit) -> RegisterBank& {
    return connection.bank(unit);
  };
  // The script before the runner: the runner's thread, which runs its timers, ends first.
  std::unique_ptr<sim::SlaveScript> script;
  std::filesystem::path scriptPath;
  sim::SimulationRunner runner(bankOf);
  if (simulating && !simulation.script.empty()) {
    script = std::make_unique<sim::SlaveScript>(
        bankOf, [](const std::string& line) { PrintError(line); },
        sim::SimulationRunner::SteadyMillis);
    // The runner may be waiting when a script sets or changes a timer, so it is woken to look at
    // the timers again.
    script->timersChanged = [&runner] { runner.Wake(); };
    scriptPath = sim::ScriptPath(PathFromUtf8(*values), simulation);
  }
  if (simulating) {
    // Before the first master can connect: the banks follow the units being served, and the
    // script starts from the file's values.
    connection.SetMainUnit(settings.unitId);
    sim::ApplyValues(simulation, connection);
    // A script that fails to load ends the command here, before its hooks are installed. Later on,
    // at a reload, the same failure is only reported.
    if (script && !script->Load(scriptPath, error)) {
      PrintError(error);
      return session.Finish(kExitInput);
    }
    connection.faults().SetRules(simulation.faults);
    runner.SetGenerators(simulation.generators);
    if (script) {
      connection.SetSlaveHooks(script->Hooks());
      runner.SetTimerHook([&script] { return script->RunTimers(); });
    }
    // Fixed values and fault rules need no ticking, so the thread starts only when there are
    // generators or a script whose timers it has to run.
    if (!simulation.generators.empty() || script) runner.Start(simulation.tickMs);
  }
  if (settings.IsTls()) {
    // Who connected with which role, failed handshakes and refused requests: a TLS slave's run
    // says them whether or not frames are traced.
    connection.warningCallback = [](const std::string& line) { PrintError(line); };
  }
  // Service starts here, so banks, hooks, fault rules and callbacks must be in place by now.
  if (!ConnectOrReport(connection, settings)) return session.Finish(kExitConnect);
  // The announcement goes to standard error like the other messages. It names the serial device,
  // the bare port when listening on every address, or the full endpoint.
  PrintError(Tr("serving unit ", "Slave für Unit ") + FormatUnitList(settings.ServedUnits()) +
             (args.Has("rtu") ? Tr(" on ", " an ") + settings.serialPort
              : settings.listenAddress.empty()
                  ? Tr(" on port ", " an Port ") + std::to_string(settings.port)
                  : Tr(" on ", " an ") + EndpointText(settings.listenAddress, settings.port)) +
             (settings.IsTls() ? ", TLS" : "") +
             (settings.readOnly ? Tr(", read-only", ", schreibgeschützt") : "") + "; " +
             StopRequestName() + Tr(" ends", " beendet"));
  for (;;) {
    // The main thread has no other work, so it waits without a time limit.
    const StopSignals::Reason reason = signals.Wait(std::chrono::milliseconds(-1));
    if (reason == StopSignals::Reason::Signal) break;
    if (reason == StopSignals::Reason::Stats) session.PrintStats();
    // Only a reload goes on to the code below; after statistics or any other reason the loop waits
    // again.
    if (reason != StopSignals::Reason::Reload) continue;
    if (!script) {
      PrintError(Tr("SIGHUP: no script to reload", "SIGHUP: kein Skript zum Neuladen"));
    } else if (script->Load(scriptPath, error)) {
      PrintError(Tr("script reloaded: ", "Skript neu geladen: ") + scriptPath.string());
    } else {
      PrintError(error +
                 Tr(" (the script before keeps running)", " (das bisherige Skript läuft weiter)"));
    }
  }
  // The runner's thread reaches the connection's banks through bankOf and runs the script's
  // timers, so it has to end before the connection is taken down.
  runner.Stop();
  connection.Disconnect();
  // A log that failed during the run shows in the exit code, even though the requests were still
  // served.
  return session.Finish(served.failed() ? kExitOutput : kExitOk);
}
