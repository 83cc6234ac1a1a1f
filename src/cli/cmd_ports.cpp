// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/ports.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"

// Lists the serial ports as text or JSON and turns the outcome of the listing into an exit code.
// RunPorts checks the command line, PortsReport gathers the ports together with a failure text,
// and FormatPorts only builds a string. Because ports and failure travel separately, a partial
// list still reaches the output when a source could not be read.
std::string FormatPorts(const std::vector<platform::SerialPortInfo>& ports, Format format) {
  std::string out;
  if (format == Format::Json) {
    out = "[";
    for (size_t i = 0; i < ports.size(); ++i) {
      const platform::SerialPortInfo& p = ports[i];
      out += i ? ",{" : "{";
      const std::pair<const char*, const std::string*> fields[] = {{"name", &p.name},
                                                                   {"device", &p.device},
                                                                   {"vendor", &p.vendor},
                                                                   {"product", &p.product},
                                                                   {"vendorId", &p.vendorId},
                                                                   {"productId", &p.productId},
                                                                   {"description", &p.description}};
      for (size_t f = 0; f < std::size(fields); ++f) {
        out += f ? ",\"" : "\"";
        out += fields[f].first;
        out += "\":";
        // The keys are plain literals, while the values come from the system and may hold quotes
        // or backslashes, so they go through the JSON escaping.
        AppendJsonString(out, *fields[f].second);
      }
      out += "}";
    }
    return out + "]\n";
  }
  for (const platform::SerialPortInfo& p : ports) {
    out += p.name;
    // Empty or repeated parts are left out with their tab, so a line has one to three columns and
    // the second may be either the device or the description text.
    if (p.device != p.name && !p.device.empty()) out += "\t" + p.device;
    const std::string about = platform::SerialPortAbout(p);
    if (!about.empty()) out += "\t" + about;
    out += "\n";
  }
  return out;
}

int PortsReport(const platform::SerialPortSources& sources, Format format, std::string& out,
                std::string& failure) {
  // The exit code below depends on this string alone, so text left over from the caller must not
  // count as a failure.
  failure.clear();
  out = FormatPorts(platform::ListSerialPorts(sources, &failure), format);
  return failure.empty() ? kExitOk : kExitInput;
}

int RunPorts(const std::vector<std::string>& words, const AppSettings& appSettings) {
  Args args;
  std::string error;
  if (!ParseArgs(words, CommonOptions(), args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(PortsHelp().c_str(), stdout);
    return kExitOk;
  }
  if (!args.positionals.empty()) {
    PrintError(Tr("ports takes no arguments: ", "ports nimmt keine Argumente: ") +
               args.positionals.front());
    return kExitUsage;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text, Format::Json}, status)) return status;
  std::string out;
  std::string failure;
  const int listed = PortsReport({}, session.format(), out, failure);
  // What could be read is printed; the source that could not be read is named on standard error.
  session.Out(out);
  if (!failure.empty()) PrintError(failure);
  // The code is held back until here so that a partial list and its error are both written before
  // the command ends with kExitInput.
  return session.Finish(listed);
}
