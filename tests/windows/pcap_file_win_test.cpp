// SPDX-License-Identifier: GPL-3.0-or-later
// The PCAP export's file half on Windows: the streamed file holds exactly the capture's bytes,
// also under a UTF-16 name, and a failed export leaves what was there.
#include <gtest/gtest.h>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "text/utf.hpp"

namespace {

Modbus::TraceFrame Record(uint16_t id, size_t size) {
  Modbus::TraceFrame f;
  f.ipAddress = "10.1.2.3";
  f.port = 502;
  f.request = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
  f.response.assign(size, static_cast<uint8_t>(id));
  f.timestampUs = (1'700'000'000'000 + id) * 1000;
  return f;
}

TEST(WinPcapFile, StreamedFileHoldsTheCaptureBytes) {
  TempDir dir;
  TraceLog log;
  // Enough records for several of the writer's megabyte pieces.
  for (uint16_t i = 0; i < 3000; ++i) log.Append(Record(i, 900));
  const std::filesystem::path path = dir.path() / PathFromUtf8(
                                                      "Mitschnitt-\xC3\xBC"
                                                      "ber-\xE2\x82\xAC.pcap");  // über-€
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;
  const std::vector<uint8_t> expected = BuildPcapCapture(log);
  const std::optional<std::string> written = platform::ReadWholeFile(path);
  ASSERT_TRUE(written);
  EXPECT_GT(written->size(), size_t{2} << 20);
  ASSERT_EQ(written->size(), expected.size());
  const auto mismatch = std::mismatch(expected.begin(), expected.end(),
                                      reinterpret_cast<const uint8_t*>(written->data()));
  EXPECT_EQ(mismatch.first, expected.end())
      << "first difference at byte " << (mismatch.first - expected.begin());
}

TEST(WinPcapFile, FailedExportLeavesTheFolderInItsPlace) {
  TempDir dir;
  TraceLog log;
  log.Append(Record(1, 10));
  const std::filesystem::path folder = dir / "taken.pcap";
  std::filesystem::create_directory(folder);
  std::string error;
  EXPECT_FALSE(ExportPcapFile(log, folder, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left
}

}  // namespace
