// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/capture_buffer.hpp"
#include "diagnostics/pcap_export.hpp"
#include "engine/trace_frame.hpp"

// A capture written record by record: the file's header first, then each record's packets as
// it comes, the same bytes the whole-log export writes for the same records.
class CaptureWriter {
 public:
  virtual ~CaptureWriter() = default;
  virtual bool Begin() = 0;
  virtual bool Add(const Modbus::TraceFrame& record) = 0;
  // Hands on the bytes held so far; false once a write failed.
  virtual bool Flush() = 0;
};

std::unique_ptr<CaptureWriter> MakePcapWriter(CaptureBuffer::Flush flush);
std::unique_ptr<CaptureWriter> MakePcapngWriter(CaptureBuffer::Flush flush);
std::unique_ptr<CaptureWriter> MakeCaptureWriter(CaptureFormat format, CaptureBuffer::Flush flush);

// A capture file that grows with the run: each record is on disk once Add returns, so a run
// that is killed or runs for days keeps everything from its start, and nothing is held in
// memory but the writer's buffer and the streams' endpoints. Add may come from any thread.
class CaptureFileStream {
 public:
  CaptureFileStream() = default;
  ~CaptureFileStream();
  CaptureFileStream(const CaptureFileStream&) = delete;
  CaptureFileStream& operator=(const CaptureFileStream&) = delete;

  // Creates (or empties) the file and writes the header; false with error saying why.
  bool Open(const std::filesystem::path& path, CaptureFormat format, std::string* error);
  void Add(const Modbus::TraceFrame& record);
  // Closes the file; false with error when any write failed since Open.
  bool Close(std::string* error);

 private:
  bool Fail();

  std::mutex mutex_;
  std::ofstream file_;
  std::unique_ptr<CaptureWriter> writer_;
  std::string error_;  // the first failure's reason, empty while all went well
};
