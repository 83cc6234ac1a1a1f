// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/args.hpp"

#include <cctype>
#include <charconv>

#include "text/language.hpp"

// Splits a command's words into options and positionals and converts option text to numbers.
// ParseArgs checks names against the caller's specs and appends each value to its list in Args; a
// flag appends an empty string so that Has finds it. Get picks the last entry, so a repeated
// option overrides the earlier one.
std::optional<std::string> Args::Get(std::string_view name) const {
  const auto it = options.find(std::string(name));
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

namespace {

// Looks at the second character only: "-5" and "-.5" pass, a lone "-" is too short.
bool LooksLikeNumber(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

const OptionSpec* Find(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs,
               Args& args, std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Tested before any option handling, so after "--" even "--tcp" becomes a positional.
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-" || LooksLikeNumber(word)) {
      args.positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // Stored under "help" without a look at the specs, unlike the long form.
    if (word == "-h") {
      args.options["help"].push_back({});
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      error = Tr("unknown option: ", "unbekannte Option: ") + word;
      return false;
    }
    std::string name = word.substr(2);
    std::optional<std::string> value;
    // Splits at the first "=": "--file=a=b" gives the value "a=b", and "--file=" gives an empty
    // value, which is not a missing one.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = Find(specs, name);
    if (!spec) {
      error = Tr("unknown option: --", "unbekannte Option: --") + name;
      return false;
    }
    if (!spec->takesValue) {
      if (value) {
        error = Tr("option --", "Option --") + name + Tr(" takes no value", " nimmt keinen Wert");
        return false;
      }
      args.options[name].push_back({});
      continue;
    }
    if (!value) {
      if (i + 1 >= words.size()) {
        error = Tr("option --", "Option --") + name + Tr(" needs a value", " braucht einen Wert");
        return false;
      }
      // The next word is taken whatever it starts with, and the increment keeps the loop from
      // reading it again.
      value = words[++i];
    }
    args.options[name].push_back(*value);
  }
  return true;
}

// The sign is taken off by hand because from_chars accepts no sign for an unsigned type; a second
// one, as in "--5", is therefore refused.
std::optional<long long> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  // Keeps the magnitude within long long, so the negation below cannot overflow.
  if (value > static_cast<unsigned long long>(9223372036854775807LL)) return std::nullopt;
  const auto signedValue = static_cast<long long>(value);
  return negative ? -signedValue : signedValue;
}

// from_chars ignores the locale, so the decimal separator is "." in both languages, and it refuses
// a leading "+", hence the removal.
std::optional<double> ParseNumber(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}
