// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/modbus_connection.hpp"
#include "support/wait.hpp"

// Collects the lines a connection writes, from any thread.
class LogCapture {
 public:
  // The callback holds a bare pointer to this object, so the capture has to outlive the last line
  // the connection writes.
  void Attach(ModbusConnection& connection) {
    connection.logCallback = [this](const std::string& line) { Add(line); };
  }
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on adding
  // lines.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines starting with prefix.
  size_t Count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      // A line shorter than the prefix simply doesn't match: "ab" against the prefix "abc"
      // compares unequal.
      return l.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  bool Contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Waits (bounded) until the log holds the line.
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout) const {
    // Contains takes the lock anew for each look, so writers can add the line in between.
    return WaitUntil([&] { return Contains(line); }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
