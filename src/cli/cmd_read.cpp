// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/reading.hpp"

// Runs one read cycle against a device and prints it: the options become a ReadPlan, ReadOnce
// carries the plan out over the session's connection, and FormatCycle renders the result.
int RunRead(const std::vector<std::string>& words, const AppSettings& appSettings) {
  // Decided on the raw words, before ParseArgs applies the option set of a plain read.
  if (FunctionCodeOption(words) == 20) return RunFileRead(words, appSettings);
  Args args;
  std::string error;
  if (!ParseArgs(words, Join({ConnectionOptions(), AddressOptions(), CommonOptions()}), args,
                 error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(ReadHelp().c_str(), stdout);
    return kExitOk;
  }
  if (!args.positionals.empty()) {
    PrintError("read: " + args.positionals.front() + "?");
    return kExitUsage;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text, Format::Csv, Format::Json}, status)) return status;
  ReadPlan plan;
  if (!PlanFromArgs(args, session, plan, status)) return session.Finish(status);
  ModbusConnection& connection = session.context().panelConnection;
  if (!ConnectOrReport(connection, plan.connection)) return session.Finish(kExitConnect);
  const CliCycle cycle = ReadOnce(session, connection, plan);
  // The cycle already holds the results, so the connection need not stay open while they are
  // written.
  connection.Disconnect();
  session.Out(FormatCycle(session.format(), plan, cycle, true, false));
  // One failed item sets the exit code, although the whole cycle has been printed.
  return session.Finish(cycle.anyFailed ? kExitRequestFailed : kExitOk);
}
