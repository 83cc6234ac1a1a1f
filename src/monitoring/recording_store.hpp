// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"
#include "monitoring/poll_engine.hpp"

// One recorded value of a successful structure-poll read. Texts are UTF-8.
struct RecordedValue {
  int64_t timestamp = 0;  // the reading's time, milliseconds since 1970-01-01 UTC
  int32_t detailId = 0;
  std::string detailName;
  std::string rawText;      // numericValue with six decimals ("%f")
  std::string displayText;  // the reading's displayText, as in the Live Values box
  std::string unit;
};

// The values recorded in memory while recording is on, and their CSV export. AppendRecord runs
// on the poll thread, everything else on the UI thread; one lock guards the flag and the records.
class RecordingStore {
 public:
  RecordingStore() = default;
  RecordingStore(const RecordingStore&) = delete;
  RecordingStore& operator=(const RecordingStore&) = delete;

  // The store side of the Record button: switches recording off (the records stay for export)
  // or empties the records and switches it on. Returns whether recording is on now.
  bool ToggleRecording();
  bool IsRecording() const;

  // Appends a record of a reading of the detail while recording is on, with the reading's time
  // and text; otherwise does nothing.
  void AppendRecord(const Modbus::ModbusDetail& detail, const Modbus::PollingResult& reading);

  // Replaces the file with the header line and one line per record. Holds the lock for the whole
  // export, the file write included, so that no value is appended in between: the poll thread
  // waits at its next append until the file is written. False when the file could not be
  // written (nothing is shown).
  bool ExportCsv(const std::filesystem::path& path) const;

  std::vector<RecordedValue> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  bool recording_ = false;
  std::vector<RecordedValue> records_;
};
