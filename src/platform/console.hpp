// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace platform {

// Sets up a console program before anything is printed. POSIX: a write to a closed pipe fails
// with an error instead of ending the process (SIGPIPE ignored). Windows: the console shows the
// program's UTF-8 output as such (output code page UTF-8).
void SetUpConsole();

// The command line's words as UTF-8. POSIX: argv as given. Windows: the wide command line, since
// argv holds the words in the ANSI code page, which cannot carry every file name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace platform
