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
int RunGateway(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunScan(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunStructures(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunServe(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunPorts(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunInfo(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunDiag(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunRaw(const std::vector<std::string>& words, const AppSettings& appSettings);
// read --fc 20 and write --fc 22, which read and write hand over.
int RunFileRead(const std::vector<std::string>& words, const AppSettings& appSettings);
int RunMaskWrite(const std::vector<std::string>& words, const AppSettings& appSettings);
// The value of --fc among the words; -1 for none.
int FunctionCodeOption(const std::vector<std::string>& words);

// Help texts in the current language, each ending with a line end.
std::string MainHelp();
std::string ReadHelp();
std::string WriteHelp();
std::string PollHelp();
std::string GatewayHelp();
std::string ScanHelp();
std::string StructuresHelp();
std::string ServeHelp();
std::string PortsHelp();
std::string InfoHelp();
std::string DiagHelp();
std::string RawHelp();
std::string ExitCodesHelp();
