// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/trace_frame.hpp"

// serve --log: one JSON line per request the slave served, written and flushed as it is
// served, so that a run stopped at any moment leaves every line it served before:
//   {"time":"2026-01-01T12:00:00.123Z","master":"127.0.0.1:40000","unit":1,"fc":3,
//    "address":0,"count":10,"outcome":"ok","fault":null,"ms":0.12}
// outcome is "ok", "exception N" or "no answer"; address and count are null for a code that has
// none; fault is the injected fault or null. On a serial line master is the line's name.
class ServedLog {
 public:
  ~ServedLog();
  // Appends to the file (made when missing); false with error.
  bool Open(const std::string& path, std::string& error);
  // Writes the record's line if it is a served request; false once writing failed.
  bool Add(const Modbus::TraceFrame& frame);
  bool failed() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

std::string ServedLogLine(const Modbus::TraceFrame& frame);
