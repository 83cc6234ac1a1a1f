// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/reading.hpp"
#include "cli/structure_check.hpp"
#include "model/structure_file.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utf.hpp"

namespace {

// Answers the structures command, which lists the stored device structures, shows one of them or
// checks a structure file. RunStructures validates the words first and opens a session only once
// they make sense. For check it hands over to Check, which works on the raw file text; for list
// and show it loads the structures into the session's context. Each branch builds its whole output
// in one string, as text or JSON, and passes it to the session in one go. DetailLine supplies the
// detail rows for the text form of show.
std::string DetailLine(const Modbus::ModbusDetail& d) {
  std::string line = d.name + ": " + DataTypeName(d.dataType);
  if (d.arraySize != 1) line += "[" + std::to_string(d.arraySize) + "]";
  line += " fc " + std::to_string(d.functionCode) + " @" + std::to_string(d.registerAddress) + " " +
          ByteOrderName(d.byteOrder);
  if (d.scale != 1.0 || d.offset != 0.0) {
    line += " x" + FormatGeneral6(d.scale) + " +" + FormatGeneral6(d.offset);
  }
  if (!d.unit.empty()) line += " [" + d.unit + "]";
  return line + "\n";
}

// Turns the findings of CheckStructureFile into one report. A file that cannot be read ends before
// any report is begun, so even with JSON chosen there is just the error text and kExitInput.
int Check(Session& session, const std::string& path) {
  std::string text;
  std::string problem;
  if (!ReadInputFile(path, text, problem)) {
    PrintError(Tr("cannot read the structure file ", "kann die Strukturdatei nicht lesen: ") +
               path + ": " + problem);
    return kExitInput;
  }
  const auto findings = CheckStructureFile(text);
  bool failed = false;
  std::string out;
  if (session.format() == Format::Json) out = "{\"file\":";
  if (session.format() == Format::Json) {
    AppendJsonString(out, path);
    out += ",\"findings\":[";
  }
  for (size_t i = 0; i < findings.size(); ++i) {
    const CheckFinding& f = findings[i];
    // Only errors make the check fail. A file with nothing but warnings still gives "ok":true and
    // kExitOk.
    failed = failed || !f.warning;
    if (session.format() == Format::Json) {
      out += i ? ",{" : "{";
      out += std::string("\"level\":\"") + (f.warning ? "warning" : "error") + "\",\"structure\":";
      AppendJsonString(out, f.structure);
      out += ",\"detail\":";
      AppendJsonString(out, f.detail);
      out += ",\"reason\":";
      AppendJsonString(out, f.reason);
      out += "}";
      continue;
    }
    // A finding without a structure concerns the file as a whole, so the path stands in for the
    // name. With both set, the line reads like "warning: Pump / Speed: reason".
    std::string where = f.structure.empty() ? path : f.structure;
    if (!f.detail.empty()) where += " / " + f.detail;
    out += (f.warning ? Tr("warning: ", "Warnung: ") : Tr("error: ", "Fehler: ")) + where + ": " +
           f.reason + "\n";
  }
  if (session.format() == Format::Json)
    out += std::string("],\"ok\":") + (failed ? "false" : "true") + "}\n";
  session.Out(out);
  return failed ? kExitInput : kExitOk;
}

}  // namespace

int RunStructures(const std::vector<std::string>& words, const AppSettings& appSettings) {
  Args args;
  std::string error;
  std::vector<OptionSpec> specs = CommonOptions();
  specs.push_back({"file", true});
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  // Help that was asked for goes to stdout and counts as success. A missing action prints the same
  // text to stderr and is a usage error, so piped output stays empty.
  if (args.Has("help") || args.positionals.empty()) {
    std::fputs(StructuresHelp().c_str(), args.Has("help") ? stdout : stderr);
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  const std::string action = args.positionals.front();
  // The action word is itself a positional: "show NAME" makes two, "list" and "check" one. A
  // surplus word is refused rather than ignored.
  const size_t expected = action == "show" ? 2 : 1;
  if ((action != "list" && action != "show" && action != "check") ||
      args.positionals.size() != expected) {
    PrintError(Tr("structures list | show NAME | check", "structures list | show NAME | check"));
    return kExitUsage;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text, Format::Json}, status)) return status;
  CoreContext& context = session.context();
  const std::string path = args.Get("file").value_or(PathToUtf8(context.structures.filePath()));
  // This has to come before LoadStructures: a file that does not load is just what check is meant
  // to explain.
  if (action == "check") return session.Finish(Check(session, path));

  if (!LoadStructures(args, context)) return session.Finish(kExitInput);
  std::string out;
  if (action == "list") {
    if (session.format() == Format::Json) out = "[";
    bool first = true;
    for (const Modbus::ModbusStructure& s : context.structures.structures()) {
      if (session.format() == Format::Json) {
        out += first ? "{\"name\":" : ",{\"name\":";
        AppendJsonString(out, s.name);
        out += ",\"ip\":";
        AppendJsonString(out, s.ip);
        out += ",\"port\":" + std::to_string(s.port) + ",\"unitId\":" + std::to_string(s.unitId) +
               ",\"details\":" + std::to_string(s.details.size()) + "}";
      } else {
        out += s.name + "\t" + s.ip + ":" + std::to_string(s.port) + "\t" +
               std::to_string(s.unitId) + "\t" + std::to_string(s.details.size()) + "\n";
      }
      first = false;
    }
    // The brackets are written outside the loop, so an empty store still gives a valid "[]".
    if (session.format() == Format::Json) out += "]\n";
  } else {
    const Modbus::ModbusStructure* s = FindStructureByName(context, args.positionals[1]);
    if (!s) return session.Finish(kExitInput);
    if (session.format() == Format::Json) {
      // The structure as the structure file holds it.
      out = StructuresToJson(std::vector<Modbus::ModbusStructure>{*s});
    } else {
      // TLS is tested first, so a structure with both TLS and rtuOverTcp set shows as "tls" only.
      out = s->name + " " + s->ip + ":" + std::to_string(s->port) + " Unit-ID " +
            std::to_string(s->unitId) +
            (s->IsTls()      ? " tls"
             : s->rtuOverTcp ? " rtu-over-tcp"
                             : "") +
            "\n";
      if (!s->description.empty()) out += s->description + "\n";
      for (const Modbus::ModbusDetail& d : s->details) out += "  " + DetailLine(d);
    }
  }
  session.Out(out);
  return session.Finish(kExitOk);
}
