// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/view_csv_log.hpp"

#include <cerrno>
#include <cstring>
#include <span>

#include "model/value_decoding.hpp"
#include "text/csv_field.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"
#include "text/utf.hpp"

// Formats single cells of a register block and writes a log with one CSV file per local day.
// ViewCsvLog does not format values itself: Append takes finished cell texts, asks localDate_ for
// the day, lets OpenFor change files when the day differs or no file is open, then writes and
// flushes one line. The date in the file name is local while the timestamps in the lines are UTC,
// so the two can differ near midnight.
std::optional<std::string> ViewCellText(const PollView& view, const std::vector<uint16_t>& block,
                                        size_t index, bool bits) {
  if (index >= block.size()) return std::nullopt;
  if (bits) return std::string(block[index] != 0 ? "1" : "0");
  const uint16_t address = static_cast<uint16_t>(view.start + index);
  Modbus::ModbusDetail d;
  d.dataType = Modbus::DataType::UINT16;
  // The loop runs to the end, so of several rows with the same address the last one counts.
  for (const PollViewRow& r : view.rows) {
    if (r.address != address) continue;
    d.dataType = r.type;
    d.byteOrder = r.order;
    d.scale = r.scale;
    d.offset = r.offset;
  }
  d.arraySize = 1;
  const auto need = static_cast<size_t>(registerCountFor(d));
  // A value cut off by the block's end has no text: two registers from index 9 of a block of 10
  // would need 11.
  if (index + need > block.size()) return std::nullopt;
  return formatValue(decodeRegisters(std::span(block).subspan(index, need), d), d);
}

ViewCsvLog::ViewCsvLog(std::filesystem::path base, std::vector<std::string> columns,
                       LocalDate localDate)
    : base_(std::move(base)), columns_(std::move(columns)), localDate_(std::move(localDate)) {}

bool ViewCsvLog::OpenFor(const std::string& date, std::string& error) {
  file_.close();
  // close() sets the fail bit when no file is open, as at the first call.
  file_.clear();
  std::filesystem::path path = base_;
  path += "-" + date + ".csv";
  std::error_code ec;
  // A file of the same day (a poll started again) is continued under its header.
  const bool fresh =
      !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
  file_.open(path, std::ios::binary | std::ios::app);
  if (!file_) {
    error = Tr("The CSV log could not be opened: ",
               "Das CSV-Protokoll konnte nicht geöffnet "
               "werden: ") +
            PathToUtf8(path) + " (" + std::strerror(errno) + ")";
    return false;
  }
  // Set only after a successful open; after a failure the file stays closed, which makes the next
  // Append try again.
  current_ = path;
  date_ = date;
  if (fresh) {
    std::string header = Tr("Timestamp", "Zeitstempel");
    for (const std::string& c : columns_) {
      header += ';';
      AppendCsvField(header, c);
    }
    header += '\n';
    // Not checked here: a failed write leaves the stream in error, and Append finds it after its
    // flush.
    file_ << header;
  }
  return true;
}

bool ViewCsvLog::Append(int64_t timestampMs, const std::vector<std::optional<std::string>>& cells,
                        std::string& error) {
  const std::string date = localDate_(timestampMs);
  if ((date != date_ || !file_.is_open()) && !OpenFor(date, error)) return false;
  std::string line;
  AppendUtcDateTime(line, timestampMs);
  for (size_t i = 0; i < columns_.size(); ++i) {
    line += ';';
    if (i < cells.size() && cells[i]) AppendCsvField(line, *cells[i]);
  }
  line += '\n';
  file_ << line;
  file_.flush();
  // Tested after the flush, because a buffered write may fail only then.
  if (!file_) {
    error = Tr("The CSV log could not be written: ",
               "Das CSV-Protokoll konnte nicht geschrieben "
               "werden: ") +
            PathToUtf8(current_);
    file_.close();  // opened again at the next cycle
    return false;
  }
  return true;
}
