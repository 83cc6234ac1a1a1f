// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/capture_writer.hpp"

#include <cerrno>
#include <cstring>

// Writes trace records to a capture file as they come. Open makes a writer whose flush callback
// writes into file_, Add sends records through it, and Close, also run by the destructor, flushes
// and closes. One mutex covers all three, and error_ keeps the first failure, after which Add
// drops records.
CaptureFileStream::~CaptureFileStream() {
  std::string ignored;
  Close(&ignored);
}

bool CaptureFileStream::Fail() {
  if (error_.empty()) error_ = errno != 0 ? std::strerror(errno) : "write failed";
  return false;
}

bool CaptureFileStream::Open(const std::filesystem::path& path, CaptureFormat format,
                             std::string* error) {
  std::lock_guard lock(mutex_);
  // Fail reads errno, so a value left by an earlier call must not remain.
  errno = 0;
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) {
    Fail();
    if (error) *error = error_;
    return false;
  }
  writer_ = MakeCaptureWriter(format, [this](std::span<const uint8_t> bytes) {
    file_.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    file_.flush();
    return static_cast<bool>(file_) || Fail();
  });
  if (!writer_->Begin() || !writer_->Flush()) {
    if (error) *error = error_;
    return false;
  }
  return true;
}

void CaptureFileStream::Add(const Modbus::TraceFrame& record) {
  std::lock_guard lock(mutex_);
  if (!writer_ || !error_.empty()) return;
  // Flushed record by record: what the file holds is always whole packets.
  if (writer_->Add(record)) writer_->Flush();
}

bool CaptureFileStream::Close(std::string* error) {
  std::lock_guard lock(mutex_);
  if (writer_) {
    // Must come before file_ is closed, because the callback writes to it.
    writer_->Flush();
    writer_.reset();
  }
  if (file_.is_open()) {
    file_.close();
    if (!file_) Fail();
  }
  if (!error_.empty() && error) *error = error_;
  return error_.empty();
}
