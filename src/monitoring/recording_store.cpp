// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/recording_store.hpp"

#include "platform/atomic_file.hpp"
#include "text/csv_field.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"

namespace {

// The CSV header in the current language, with its "\n".
const char* CsvHeaderLine() {
  return Tr("Timestamp;Name;RawValue;DisplayValue;Unit\n",
            "Zeitstempel;Name;Rohwert;Anzeigewert;Einheit\n");
}

// One data line with its "\n": time (UTC, whole seconds), name, raw text, display text, unit.
void AppendCsvLine(std::string& out, const RecordedValue& r) {
  AppendUtcDateTime(out, r.timestamp);
  for (const std::string* field : {&r.detailName, &r.rawText, &r.displayText, &r.unit}) {
    out += ';';
    AppendCsvField(out, *field);
  }
  out += '\n';
}

}  // namespace

bool RecordingStore::ToggleRecording() {
  std::lock_guard lock(mutex_);
  if (recording_) {
    recording_ = false;
    return false;
  }
  records_.clear();
  recording_ = true;
  return true;
}

bool RecordingStore::IsRecording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

void RecordingStore::AppendRecord(const Modbus::ModbusDetail& detail,
                                  const Modbus::PollingResult& reading) {
  // Called for every poll result, mostly while nothing records: no texts are built then. They
  // are built outside the lock, which only the flag and the list need.
  if (!IsRecording()) return;
  RecordedValue record;
  record.timestamp = reading.timestampMs;
  record.detailId = detail.id;
  record.detailName = detail.name;
  record.rawText = FormatFixed(numericValue(reading.value), 6);
  record.displayText = reading.displayText;
  record.unit = detail.unit;
  std::lock_guard lock(mutex_);
  if (!recording_) return;
  records_.push_back(std::move(record));
}

bool RecordingStore::ExportCsv(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  std::string text = CsvHeaderLine();
  // Typical lines are well under 64 bytes; one reservation avoids most regrowth.
  text.reserve(text.size() + records_.size() * 64);
  for (const RecordedValue& r : records_) AppendCsvLine(text, r);
  return platform::WriteFileAtomically(path, text);
}

std::vector<RecordedValue> RecordingStore::Snapshot() const {
  std::lock_guard lock(mutex_);
  return records_;
}
