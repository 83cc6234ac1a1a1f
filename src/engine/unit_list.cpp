// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unit_list.hpp"

#include <array>
#include <charconv>

#include "text/language.hpp"

namespace {

// Turns a typed list of unit ids into bytes and back. ParseUnitList cuts the text at commas, has
// ReadId check each number, and collects the ids in a local vector that replaces the caller's only
// once the whole text has passed. FormatUnitList goes the other way and folds runs of rising ids.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ReadId(std::string_view text, unsigned& id) {
  text = Trim(text);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be used up, so "12x" fails, and so does "1-2-3", whose second half "2-3"
  // stops at the dash.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && id >= 1 && id <= 255;
}

}  // namespace

bool ParseUnitList(std::string_view text, std::vector<uint8_t>& units, std::string& error) {
  std::vector<uint8_t> out;
  std::array<bool, 256> seen{};
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    const std::string_view item =
        text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    const size_t dash = item.find('-');
    unsigned first = 0;
    unsigned last = 0;
    const bool ok = dash == std::string_view::npos
                        ? ReadId(item, first) && ReadId(item, last)
                        : ReadId(item.substr(0, dash), first) &&
                              ReadId(item.substr(dash + 1), last) && first <= last;
    if (!ok) {
      error = Tr("Unit ids are numbers 1..255 or ranges like 10-12, separated by commas: ",
                 "Unit-IDs sind Zahlen 1..255 oder Bereiche wie 10-12, durch Kommas getrennt: ") +
              std::string(Trim(item));
      return false;
    }
    // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and never end a range
    // up to 255.
    for (unsigned id = first; id <= last; ++id) {
      // "3,1-4" gives 3, 1, 2, 4: the repeated 3 keeps its first place.
      if (!seen[id]) out.push_back(static_cast<uint8_t>(id));
      seen[id] = true;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  units = std::move(out);
  return true;
}

std::string FormatUnitList(const std::vector<uint8_t>& units) {
  std::string text;
  for (size_t i = 0; i < units.size();) {
    size_t j = i;
    while (j + 1 < units.size() && units[j + 1] == units[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(units[i]);
    // A run of two gets a comma, a longer one a dash: 1, 2, 10, 11, 12 becomes "1,2,10-12".
    if (j > i) text += (j == i + 1 ? "," : "-") + std::to_string(units[j]);
    i = j + 1;
  }
  return text;
}
