// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// GNU-style options of one sub-command: "--name value", "--name=value", "-h", and "--" to end
// the options. A word starting with "-" and a digit ("-12", "-0.5") is a value, not an option.
struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takesValue;
};

struct Args {
  std::map<std::string, std::vector<std::string>> options;  // every value given, in order
  std::vector<std::string> positionals;

  bool Has(std::string_view name) const { return options.count(std::string(name)) != 0; }
  // The last value given for the option, if any.
  std::optional<std::string> Get(std::string_view name) const;
};

// False with error set (in the current language) for an unknown option, a missing value, or a
// value given to a flag.
bool ParseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs,
               Args& args, std::string& error);

// Whole-text numbers: no blanks, nothing after the digits. Integers in decimal or with a 0x
// prefix.
std::optional<long long> ParseInteger(std::string_view text);
std::optional<double> ParseNumber(std::string_view text);
