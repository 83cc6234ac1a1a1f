// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "settings/app_settings.hpp"

// The sub-commands; each takes the words after its name and the settings main() read at start
// (without the password), and returns the exit status.
int RunRead(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunWrite(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunPoll(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunScan(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunStructures(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunServe(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunPorts(const std::vector<std::string>& words, const AppSettings& appSettings);

// Help texts in the current language, each ending with a line end.
std::string MainHelp();
std::string ReadHelp();
std::string WriteHelp();
std::string PollHelp();
std::string ScanHelp();
std::string StructuresHelp();
std::string ServeHelp();
std::string PortsHelp();
std::string ExitCodesHelp();
