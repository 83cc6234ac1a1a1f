// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/served_log.hpp"

#include <cerrno>

#include "engine/slave_hooks.hpp"
#include "text/error_text.hpp"
#include "text/host_text.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"
#include "text/utf.hpp"

#ifdef _WIN32
#include <cwchar>
#endif

// Appends one JSON line per request served by a slave to a log file. Add skips other records, has
// ServedLogLine build the text before taking the mutex, then writes and flushes it while holding
// the lock. A short write or a failed flush sets failed_, which is not cleared again, so later
// records are dropped and Add goes on returning false.
ServedLog::~ServedLog() {
  if (file_) std::fclose(file_);
}

bool ServedLog::Open(const std::string& path, std::string& error) {
#ifdef _WIN32
  file_ = _wfopen(PathFromUtf8(path).c_str(), L"ab");
#else
  file_ = std::fopen(PathFromUtf8(path).c_str(), "ab");
#endif
  if (!file_) {
    error = path + ": " + ErrorNumberText(errno);
    return false;
  }
  return true;
}

bool ServedLog::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string ServedLogLine(const Modbus::TraceFrame& t) {
  // The trace holds requests in MBAP form: the function code at 7.
  const int fc = t.request.size() >= 8 ? t.request[7] : -1;
  RequestSpan read, write;
  // The parser gets the request from its function code on, so the 7 bytes before it are skipped.
  if (t.request.size() > 7) SpansOfRequest(t.request.data() + 7, t.request.size() - 7, read, write);
  // When both spans are filled, the read span is the one logged.
  const RequestSpan& span = read.table >= 0 ? read : write;
  std::string line = "{\"time\":\"" + IsoUtcMillis(t.timestampUs / 1000) + "\",\"master\":";
  // A master on a serial line has no address: the line's name stands for it.
  std::string master = t.ipAddress;
  if (ParseIpv6(t.ipAddress)) {
    // Brackets keep the port apart from the address's own colons: ::1 and 502 give [::1]:502.
    master = "[" + master + "]:" + std::to_string(t.port);
  } else if (ParseIpv4(t.ipAddress)) {
    master += ":" + std::to_string(t.port);
  }
  AppendJsonString(line, master);
  line += ",\"unit\":" + std::to_string(t.unitId);
  line += ",\"fc\":" + (fc < 0 ? std::string("null") : std::to_string(fc));
  if (span.table >= 0) {
    line +=
        ",\"address\":" + std::to_string(span.address) + ",\"count\":" + std::to_string(span.count);
  } else {
    line += ",\"address\":null,\"count\":null";
  }
  std::string outcome = "ok";
  if (t.isTimeout) {
    outcome = "no answer";
  } else if (t.isException) {
    // The exception code follows the function code at 7; a shorter response gives 0.
    outcome = "exception " + std::to_string(t.response.size() >= 9 ? t.response[8] : 0);
  }
  line += ",\"outcome\":\"" + outcome + "\",\"fault\":";
  if (t.injectedFault.empty()) {
    line += "null";
  } else {
    AppendJsonString(line, t.injectedFault);
  }
  line += ",\"ms\":" + FormatShortest15(static_cast<double>(t.latencyUs) / 1000.0) + "}\n";
  return line;
}

bool ServedLog::Add(const Modbus::TraceFrame& frame) {
  if (!frame.isSlave) return true;
  const std::string line = ServedLogLine(frame);
  std::lock_guard lock(mutex_);
  // With no file open, the record is dropped and the result is still true.
  if (!file_ || failed_) return !failed_;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    failed_ = true;
  }
  return !failed_;
}
