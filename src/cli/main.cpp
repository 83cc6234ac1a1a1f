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
  // --lang en|de anywhere on the line picks the language of this run over the stored one, and
  // so comes first, before any text is made.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    size_t taken = 0;
    if (words[i] == "--lang") {
      taken = i + 1 < words.size() ? 2 : 1;
      if (taken == 2) value = words[i + 1];
    } else if (words[i].starts_with("--lang=")) {
      taken = 1;
      value = words[i].substr(7);
    } else {
      continue;
    }
    if (value != "en" && value != "de") {
      PrintError(Tr("--lang takes en or de", "--lang nimmt en oder de"));
      return kExitUsage;
    }
    isEnglish = value == "en";
    words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + taken));
    --i;
  }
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
  if (command == "gateway") return RunGateway(words, settings);
  if (command == "scan") return RunScan(words, settings);
  if (command == "structures") return RunStructures(words, settings);
  if (command == "serve") return RunServe(words, settings);
  if (command == "ports") return RunPorts(words, settings);
  if (command == "info") return RunInfo(words, settings);
  if (command == "diag") return RunDiag(words, settings);
  if (command == "raw") return RunRaw(words, settings);
  PrintError(Tr("unknown command: ", "unbekannter Befehl: ") + command +
             Tr(" (see tessivo-cli --help)", " (siehe tessivo-cli --help)"));
  return kExitUsage;
}
