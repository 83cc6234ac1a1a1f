// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/encoding.hpp"
#include "cli/reading.hpp"
#include "model/detail_function.hpp"
#include "platform/clock.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"

namespace {

using Modbus::FunctionCode;

// Carries out one write to a device and can read the values back to compare them. RunWrite parses
// the words, has WritePlanFromArgs turn them into a WritePlan, connects, calls Send and, with
// --verify, ReadBack, and only then reports. Everything that can be refused from the options alone
// is refused while the plan is built, before a connection is opened. The values come either from
// one typed value run through EncodeValue or from a list of raw registers or coils, and both end
// up in the same vector, which the later steps use without knowing its origin.
bool WritesBits(FunctionCode fc) {
  return Modbus::HasKind(fc, Modbus::FunctionKind::WriteBits);
}

// What one write sends: the function code, the protocol address and the registers (one 0/1 per
// coil for FC 5 and 15).
struct WritePlan {
  FunctionCode fc = FunctionCode::WriteMultipleRegisters;
  uint16_t start = 0;
  std::vector<uint16_t> values;
  uint8_t unit = 1;
  // Only for messages and output: start already has the base taken off, and RunWrite adds it again
  // when it prints addresses.
  int base = 0;
  ConnectionSettings connection;
};

// Converts each word to one register, or to one 0/1 for coils. On a bad word it returns false with
// error set, and out may already hold the words before it, so the caller must drop the plan.
bool RawValues(const std::vector<std::string>& words, bool bits, std::vector<uint16_t>& out,
               std::string& error) {
  for (const std::string& word : words) {
    if (bits) {
      // Coil words go through the typed BOOLEAN encoding, so a raw coil write takes on/off and
      // true/false as well as 1/0.
      Modbus::ModbusDetail boolean;
      boolean.dataType = Modbus::DataType::BOOLEAN;
      std::vector<uint16_t> one;
      if (!EncodeValue(word, boolean, one, error)) return false;
      out.push_back(one.front());
      continue;
    }
    const auto number = ParseInteger(word);
    if (!number || *number < -32768 || *number > 65535) {
      error = Tr("a register value is 0..65535 (or -32768..-1): ",
                 "ein Registerwert ist 0..65535 (oder -32768..-1): ") +
              word;
      return false;
    }
    // Negative values wrap to their two's complement pattern: -1 is sent as 65535 and -32768 as
    // 32768.
    out.push_back(static_cast<uint16_t>(*number));
  }
  return true;
}

// The options as a write plan; false after an error text with the status set.
bool WritePlanFromArgs(const Args& args, Session& session, WritePlan& plan, int& status) {
  std::string error;
  // Set up front so that the plain "return false" paths below report a usage error. PlanFromArgs
  // gets status by reference and can replace it with a status of its own.
  status = kExitUsage;
  if (!BaseFromArgs(args, plan.base)) return false;
  if (args.positionals.empty()) {
    PrintError(Tr("no value to write", "kein Wert zum Schreiben"));
    return false;
  }
  Modbus::ModbusDetail detail;
  bool typed = false;
  if (args.Has("structure")) {
    if (!args.Has("detail")) {
      PrintError(
          Tr("--structure needs --detail to write", "--structure braucht --detail zum Schreiben"));
      return false;
    }
    // Address, type, unit and connection are taken from the stored structure, through the same
    // planning that a read uses. The function code is then derived from the detail.
    ReadPlan read;
    if (!PlanFromArgs(args, session, read, status)) return false;
    detail = read.items.front().detail;
    plan.unit = read.unit;
    plan.connection = read.connection;
    const std::optional<FunctionCode> function = TypedWriteFunction(detail, false);
    if (!function) {
      PrintError(
          Tr("the detail reads discrete inputs or input registers, which cannot be written",
             "das Detail liest Eingänge oder Eingangsregister, die sich nicht schreiben lassen"));
      status = kExitUsage;
      return false;
    }
    plan.fc = *function;
    typed = true;
  } else {
    if (!args.Has("start")) {
      PrintError(Tr("--start is needed", "--start fehlt"));
      return false;
    }
    const auto start = ParseInteger(*args.Get("start"));
    // The range moves with the base: with --base 1 the user may give 1..65536, which becomes
    // 0..65535 on the wire. Checking before the subtraction keeps the cast to uint16_t below from
    // wrapping.
    if (!start || *start < plan.base || *start > 65535 + plan.base) {
      PrintError(Tr("--start must be an address 0..65535 (1..65536 with --base 1)",
                    "--start muss eine Adresse 0..65535 sein (1..65536 mit --base 1)"));
      return false;
    }
    detail.registerAddress = static_cast<uint16_t>(*start - plan.base);
    typed = args.Has("type");
    if (typed) {
      if (!DataTypeFromArg(*args.Get("type"), detail.dataType)) {
        PrintError(Tr("unknown --type: ", "unbekannter --type: ") + *args.Get("type"));
        return false;
      }
      if (auto order = args.Get("order"); order && !ByteOrderFromArg(*order, detail.byteOrder)) {
        PrintError(Tr("unknown --order: ", "unbekannte --order: ") + *order);
        return false;
      }
      // Both names lead to the same parsing; the first letter then picks the field that is set.
      for (const char* name : {"scale", "offset"}) {
        if (auto text = args.Get(name)) {
          const auto number = ParseNumber(*text);
          if (!number) {
            PrintError(std::string("--") + name + Tr(" must be a number", " muss eine Zahl sein"));
            return false;
          }
          (name[0] == 's' ? detail.scale : detail.offset) = *number;
        }
      }
    }
    const bool boolean = typed && detail.dataType == Modbus::DataType::BOOLEAN;
    // Without --fc a typed write defaults to 5 for BOOLEAN and 16 for the other types. A raw write
    // has no default: the empty text is meant to fail the check below, so --fc must be given.
    const auto fc = ParseInteger(args.Get("fc").value_or(typed ? (boolean ? "5" : "16") : ""));
    const auto code = static_cast<FunctionCode>(fc.value_or(0) & 0xFF);
    // The range test on fc is needed although code has been masked: 261 & 0xFF is 5 and would
    // otherwise pass as a coil write.
    if (!fc || *fc < 0 || *fc > 255 ||
        !(Modbus::IsWrite(code) || code == FunctionCode::ReadWriteMultipleRegisters)) {
      PrintError(Tr("--fc must be 5, 6, 15, 16 or 23 to write",
                    "--fc muss zum Schreiben 5, 6, 15, 16 oder 23 sein"));
      return false;
    }
    plan.fc = code;
    // Coil functions take 0/1 values and register functions take encoded registers, so a mix would
    // send values of the wrong kind. Raw writes skip this, because RawValues follows the function
    // code.
    if (typed && boolean != WritesBits(plan.fc)) {
      PrintError(Tr("BOOLEAN goes with --fc 5 or 15, and only it",
                    "BOOLEAN gehört zu --fc 5 oder 15, und nur dieser Typ"));
      return false;
    }
    if (!ConnectionFromArgs(args, session.context().settings, true, plan.connection, error) ||
        !UnitFromArgs(args, plan.unit, error)) {
      PrintError(error);
      return false;
    }
  }
  plan.start = detail.registerAddress;

  if (typed) {
    if (args.positionals.size() != 1) {
      PrintError(Tr("a typed write takes exactly one value",
                    "ein typisiertes Schreiben nimmt genau einen Wert"));
      return false;
    }
    if (!EncodeValue(args.positionals.front(), detail, plan.values, error)) {
      PrintError(error);
      return false;
    }
  } else if (!RawValues(args.positionals, WritesBits(plan.fc), plan.values, error)) {
    PrintError(error);
    return false;
  }
  const size_t n = plan.values.size();
  const size_t limit = Modbus::InfoOf(plan.fc).maxWrite;
  if (n > limit) {
    PrintError(Tr("too many values for this function code (at most ",
                  "zu viele Werte für diesen Funktionscode (höchstens ") +
               std::to_string(limit) + ")");
    return false;
  }
  // FC 6 carries a single register. A type that spans more is refused even when its encoding came
  // out as one value, since the rest of its registers would keep their old contents.
  if (plan.fc == FunctionCode::WriteSingleRegister && n == 1 && typed &&
      registerCountFor(detail) != 1) {
    PrintError(Tr("this type needs more than one register: use --fc 16",
                  "dieser Typ braucht mehr als ein Register: --fc 16 verwenden"));
    return false;
  }
  // The last address written is start + n - 1. Start 65535 with one value gives 65536 and passes;
  // with two values it gives 65537 and is refused.
  if (plan.start + n > 65536) {
    PrintError(Tr("address + count goes past 65535", "Adresse + Anzahl geht über 65535 hinaus"));
    return false;
  }
  return true;
}

// FC 23 writes and reads in one transaction. It is given the same range for both, so readBack
// holds the registers just written; for the other codes readBack stays untouched.
bool Send(ModbusConnection& c, const WritePlan& p, std::vector<uint16_t>& readBack) {
  if (p.fc == FunctionCode::ReadWriteMultipleRegisters) {
    return c.ReadWriteMultipleRegisters(p.unit, p.start, static_cast<uint16_t>(p.values.size()),
                                        p.start, p.values, readBack);
  }
  return c.Write(p.fc, p.unit, p.start, p.values);
}

// Reads the written range with the matching read function, FC 1 after coil writes and FC 3 after
// register writes, so the result can be compared with the plan value by value.
bool ReadBack(ModbusConnection& c, const WritePlan& p, std::vector<uint16_t>& out) {
  const auto n = static_cast<uint16_t>(p.values.size());
  const FunctionCode read =
      WritesBits(p.fc) ? FunctionCode::ReadCoils : FunctionCode::ReadHoldingRegisters;
  return c.Read(read, p.unit, p.start, n, out);
}

// Joins the values with commas and no spaces, such as "1,2,3", which serves both the messages and
// the inside of a JSON array.
std::string List(const std::vector<uint16_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

}  // namespace

int RunWrite(const std::vector<std::string>& words, const AppSettings& appSettings) {
  // Decided before ParseArgs, so that the words reach RunMaskWrite whole and are not measured
  // against the options of an ordinary write.
  if (FunctionCodeOption(words) == 22) return RunMaskWrite(words, appSettings);
  Args args;
  std::string error;
  std::vector<OptionSpec> specs = Join({ConnectionOptions(), AddressOptions(), CommonOptions()});
  specs.push_back({"verify", false});
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(WriteHelp().c_str(), stdout);
    return kExitOk;
  }
  Session session(appSettings);
  int status = kExitOk;
  // A failed Configure returns directly. From here on each way out passes through session.Finish,
  // which a new early return must do as well.
  if (!session.Configure(args, {Format::Text, Format::Json}, status)) return status;
  WritePlan plan;
  if (!WritePlanFromArgs(args, session, plan, status)) return session.Finish(status);

  ModbusConnection& connection = session.context().panelConnection;
  if (!ConnectOrReport(connection, plan.connection)) return session.Finish(kExitConnect);
  const int64_t ts = platform::SystemMillis();
  session.ForgetLastTrace();
  std::vector<uint16_t> readBack;
  const bool written = Send(connection, plan, readBack);
  // The reason is fetched right after the request, while the connection is still open and before a
  // verify makes another transaction.
  std::string failure = written ? std::string() : FailureOf(session, connection);
  bool verified = false;
  std::string verifyFailure;
  std::vector<uint16_t> verifyValues;
  if (written && args.Has("verify")) {
    session.ForgetLastTrace();
    if (!ReadBack(connection, plan, verifyValues)) {
      verifyFailure = FailureOf(session, connection);
    } else if (verifyValues != plan.values) {
      // This marker goes out unchanged as the JSON error; the text output below recognises it and
      // prints both value lists instead.
      verifyFailure = "mismatch";
    } else {
      verified = true;
    }
  }
  connection.Disconnect();

  if (!written)
    PrintError(Tr("write failed: ", "Schreiben fehlgeschlagen: ") + HumanFailure(failure));
  if (!verifyFailure.empty()) {
    PrintError(verifyFailure == "mismatch"
                   ? Tr("verify: wrote ", "Prüfung: geschrieben ") + List(plan.values) +
                         Tr(", read back ", ", zurückgelesen ") + List(verifyValues)
                   : Tr("verify: read back failed: ", "Prüfung: Zurücklesen fehlgeschlagen: ") +
                         HumanFailure(verifyFailure));
  }
  const int address = plan.start + plan.base;
  if (session.format() == Format::Json) {
    std::string out = "{\"ts\":\"" + IsoUtcMillis(ts) +
                      "\",\"fc\":" + std::to_string(Modbus::CodeByte(plan.fc)) +
                      ",\"address\":" + std::to_string(address) + ",\"values\":[" +
                      List(plan.values) + "],\"ok\":" + (written ? "true" : "false");
    if (args.Has("verify")) out += std::string(",\"verified\":") + (verified ? "true" : "false");
    if (plan.fc == FunctionCode::ReadWriteMultipleRegisters && written) {
      out += ",\"read\":[" + List(readBack) + "]";
    }
    out += ",\"error\":";
    // At most one of the two is set, because the verify runs only after a write that succeeded. An
    // empty string here becomes a JSON null.
    const std::string& e = !failure.empty() ? failure : verifyFailure;
    if (e.empty()) {
      out += "null";
    } else {
      AppendJsonString(out, e);
    }
    session.Out(out + "}\n");
  } else if (plan.fc == FunctionCode::ReadWriteMultipleRegisters && written) {
    std::string out;
    for (size_t i = 0; i < readBack.size(); ++i) {
      out +=
          std::to_string(address + static_cast<int>(i)) + " " + std::to_string(readBack[i]) + "\n";
    }
    session.Out(out);
  }
  // A write that the device accepted still ends with kExitRequestFailed when the requested verify
  // fails or finds other values. In text form a successful write prints nothing, apart from the
  // registers FC 23 returns.
  return session.Finish(written && verifyFailure.empty() ? kExitOk : kExitRequestFailed);
}
