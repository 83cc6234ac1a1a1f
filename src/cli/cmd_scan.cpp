// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/reading.hpp"
#include "engine/modbus_connection.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace {

// "1-247", "5", "1-3"
bool ParseUnits(const std::string& text, int& first, int& last) {
  // Without a dash, find returns npos, so substr takes the whole text and the single number serves
  // as both ends: "5" gives 5..5.
  const size_t dash = text.find('-');
  const auto a = ParseInteger(text.substr(0, dash));
  const auto b = dash == std::string::npos ? a : ParseInteger(text.substr(dash + 1));
  // A lower end of at least 0, an upper end of at most 255 and a <= b bound both numbers, so the
  // casts below cannot lose anything. On failure first and last keep their old values.
  if (!a || !b || *a < 0 || *b > 255 || *a > *b) return false;
  first = static_cast<int>(*a);
  last = static_cast<int>(*b);
  return true;
}

}  // namespace

// Probes one unit after another with a one-item read over a single connection and writes each
// result as soon as it is known. The exit code tells whether at least one unit answered.
int RunScan(const std::vector<std::string>& words, const AppSettings& appSettings) {
  Args args;
  std::string error;
  std::vector<OptionSpec> specs = Join({ConnectionOptions(), CommonOptions()});
  for (const char* name : {"units", "fc", "start", "base"}) specs.push_back({name, true});
  specs.push_back({"identify", false});
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(ScanHelp().c_str(), stdout);
    return kExitOk;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text, Format::Csv, Format::Ndjson, Format::Json}, status)) {
    return status;
  }
  // The default is the range of individual slave addresses in Modbus; --units can widen it to
  // 0..255.
  int first = 1, last = 247;
  if (args.Has("units") && !ParseUnits(*args.Get("units"), first, last)) {
    PrintError(
        Tr("--units must be N or N-M within 0..255", "--units muss N oder N-M in 0..255 sein"));
    return session.Finish(kExitUsage);
  }
  // The request is a raw block of one item, as `read` builds it.
  Args block = args;
  // PlanFromArgs gets a copy without the options that only the scan knows, while args keeps them
  // for the loop. The count is always 1, as the scan asks for an answer and not for data.
  block.options.erase("units");
  block.options.erase("identify");
  block.options["count"] = {"1"};
  // The start follows the numbering in use: with --base 1 it becomes "1", the first address in
  // that numbering, and without --base it is "0".
  if (!block.Has("start")) block.options["start"] = {block.Get("base").value_or("0")};
  ReadPlan plan;
  if (!PlanFromArgs(block, session, plan, status)) return session.Finish(status);
  ModbusConnection& connection = session.context().panelConnection;
  if (!ConnectOrReport(connection, plan.connection)) return session.Finish(kExitConnect);

  // JSON is written as one object per line too, so each unit can be shown at once and a scan that
  // stops early leaves no array unclosed.
  const Format format = session.format() == Format::Json ? Format::Ndjson : session.format();
  const bool identify = args.Has("identify");
  if (format == Format::Csv) {
    session.Out(identify ? "unit;present;ms;error;vendor;product\n" : "unit;present;ms;error\n");
  }
  int present = 0;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never pass last = 255.
  // A failed output ends the scan, since nobody would see the remaining results.
  for (int unit = first; unit <= last && !session.outputFailed(); ++unit) {
    // ExceptionCodeOf reads the session, so what the previous unit left there is dropped before
    // each request.
    session.ForgetLastTrace();
    std::vector<uint16_t> registers;
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        ReadBlock(connection, static_cast<uint8_t>(unit), plan.items.front().detail, registers);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Zero stands for success and also for a failure without an exception reply, such as a
    // timeout. An exception like 0x02 (illegal data address) still proves that a device is there,
    // so that unit counts as present.
    const int exception = ok ? 0 : ExceptionCodeOf(session);
    // A gateway answers 0x0A (no path) or 0x0B (no response) for a device that is not there.
    const bool answered = ok || (exception != 0 && exception != 0x0A && exception != 0x0B);
    // Taken before the identification request below, so the text describes the read and not that
    // second exchange.
    const std::string failure = ok ? std::string() : FailureOf(session, connection);
    present += answered;
    const std::string msText = FormatFixed(ms, 1);
    // --identify: vendor and product code (FC 43/14, basic) of each unit that answered.
    std::string vendor, product;
    if (identify && answered) {
      Modbus::DeviceIdentification id;
      // A unit that does not support identification stays present and just has empty names.
      if (connection.ReadDeviceIdentification(static_cast<uint8_t>(unit), 1, 0, id)) {
        vendor = id.objects[0x00];
        product = id.objects[0x01];
      }
    }
    // Text names only the units that answered, while the other formats write a record for every
    // unit probed.
    if (format == Format::Text) {
      if (answered) {
        session.Out("unit " + std::to_string(unit) + ": present, " + msText + " ms" +
                    (exception ? " (" + HumanFailure(failure) + ")" : std::string()) +
                    (vendor.empty() && product.empty() ? "" : ", " + vendor + " " + product) +
                    "\n");
      }
    } else if (format == Format::Csv) {
      // The time of an absent unit would only be the time spent waiting, so the column stays
      // empty.
      std::string line = std::to_string(unit) + ";" + (answered ? "true" : "false") + ";" +
                         (answered ? msText : std::string()) + ";";
      AppendCsvField(line, failure);
      // These columns are written for absent units as well, so that each row matches the header.
      if (identify) {
        line += ";";
        AppendCsvField(line, vendor);
        line += ";";
        AppendCsvField(line, product);
      }
      session.Out(line + "\n");
    } else {
      std::string line = "{\"unit\":" + std::to_string(unit) +
                         ",\"present\":" + (answered ? "true" : "false") +
                         ",\"ms\":" + (answered ? msText : std::string("null"));
      // A present unit can carry an error too, when it answered with an exception.
      if (!failure.empty()) {
        line += ",\"error\":";
        AppendJsonString(line, failure);
      }
      if (identify && answered) {
        line += ",\"vendor\":";
        AppendJsonString(line, vendor);
        line += ",\"product\":";
        AppendJsonString(line, product);
      }
      session.Out(line + "}\n");
    }
  }
  connection.Disconnect();
  return session.Finish(present > 0 ? kExitOk : kExitRequestFailed);
}
