// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/workspace.hpp"

// The values of one row of a poll view's block, as its table shows them: the row's own type,
// order, scale and offset where it has them, else UINT16; nullopt past the block's end.
std::optional<std::string> ViewCellText(const PollView& view, const std::vector<uint16_t>& block,
                                        size_t index, bool bits);

// A poll view's long-run log: one CSV line per cycle in the recorder's format (";" between
// fields, quoted where needed), a header "Timestamp;<row name or address>;…", an empty cell
// for a failed read, and a new file "<base>-YYYY-MM-DD.csv" at each local midnight. Lines are
// appended and flushed one by one, so a crash loses at most the line being written. One thread
// at a time.
class ViewCsvLog {
 public:
  // "YYYY-MM-DD" of a time (ms since 1970 UTC) in local time; the window passes its own.
  using LocalDate = std::function<std::string(int64_t ms)>;

  // base: the path chosen, without ".csv"; columns: the header's names after Timestamp.
  ViewCsvLog(std::filesystem::path base, std::vector<std::string> columns, LocalDate localDate);

  // One cycle; cells past the columns are dropped, missing ones empty. False with error when
  // the file cannot be opened or written (the next cycle tries again).
  bool Append(int64_t timestampMs, const std::vector<std::optional<std::string>>& cells,
              std::string& error);
  const std::filesystem::path& currentPath() const { return current_; }

 private:
  bool OpenFor(const std::string& date, std::string& error);

  std::filesystem::path base_;
  std::vector<std::string> columns_;
  LocalDate localDate_;
  std::string date_;
  std::filesystem::path current_;
  std::ofstream file_;
};
