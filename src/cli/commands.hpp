// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The sub-commands; each takes the words after its name and returns the exit status.
int RunRead(const std::vector<std::string>& words);
int RunWrite(const std::vector<std::string>& words);
int RunPoll(const std::vector<std::string>& words);
int RunScan(const std::vector<std::string>& words);
int RunStructures(const std::vector<std::string>& words);
int RunServe(const std::vector<std::string>& words);

// Help texts in the current language, each ending with a line end.
std::string MainHelp();
std::string ReadHelp();
std::string WriteHelp();
std::string PollHelp();
std::string ScanHelp();
std::string StructuresHelp();
std::string ServeHelp();
std::string ExitCodesHelp();
