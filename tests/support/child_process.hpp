// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& program);

// Runs args[0] (looked up on PATH) with the rest as arguments, standard input from /dev/null and
// standard error discarded, and returns what it printed on standard output. status is its exit
// status, -1 when it could not be run or did not exit normally.
std::string RunProgram(std::vector<std::string> args, int& status);
