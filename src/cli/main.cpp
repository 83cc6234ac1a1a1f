// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli: Tessivo's engine from the command line, for scripts, device CI and overnight runs.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "platform/console.hpp"
#include "settings/app_settings.hpp"
#include "settings/user_settings.hpp"
#include "text/language.hpp"

#ifndef TESSIVO_VERSION
#define TESSIVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // A closed pipe on standard output is an output error (exit 6), not a silent death.
  platform::SetUpConsole();
  // Read once: the language for every text, the Communication values for the command. The
  // password is left where it is; only poll --mqtt needs it, and reads it itself.
  AppSettings settings;
  LoadSettings(*UserSettingsStorage(), settings, PasswordLoad::Leave);
  SetLanguageFlag(settings);
  std::vector<std::string> words = platform::Utf8Arguments(argc, argv);
  if (!words.empty()) words.erase(words.begin());
  if (words.empty()) {
    std::fputs(MainHelp().c_str(), stderr);
    return kExitUsage;
  }
  const std::string command = words.front();
  words.erase(words.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(MainHelp().c_str(), stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::fputs("tessivo-cli " TESSIVO_VERSION "\n", stdout);
    return kExitOk;
  }
  if (command == "read") return RunRead(words, settings);
  if (command == "write") return RunWrite(words, settings);
  if (command == "poll") return RunPoll(words, settings);
  if (command == "scan") return RunScan(words, settings);
  if (command == "structures") return RunStructures(words, settings);
  if (command == "serve") return RunServe(words, settings);
  if (command == "ports") return RunPorts(words, settings);
  PrintError(Tr("unknown command: ", "unbekannter Befehl: ") + command +
             Tr(" (see tessivo-cli --help)", " (siehe tessivo-cli --help)"));
  return kExitUsage;
}
