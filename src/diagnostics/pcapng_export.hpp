// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TraceLog;

// The trace log as pcapng, for readers that should decode Modbus/TCP without any setting: the
// same TCP streams as the classic export (pcap_streams.hpp), but the device side of every
// stream written as port 502, the Modbus/TCP port. What that hides stays in the file:
// - the section header names Tessivo and its version;
// - one interface per device, named by its endpoint ("127.0.0.1:1502") or serial port (the
//   trace holds no line settings; the description says so), as slave one per listening port
//   or serial port;
// - every packet carries a comment with the real endpoint and what happened: a time-out, a
//   CRC error, an exception, a cancelled request.
// Texts follow the current language. Ethernet link type, microsecond time stamps.
std::vector<uint8_t> BuildPcapngCapture(const TraceLog& log);

// Streamed to disk through the atomic writer as ExportPcapFile does; true only when every byte
// was written and the file moved into place, otherwise error (when given) says why.
bool ExportPcapngFile(const TraceLog& log, const std::filesystem::path& path,
                      std::string* error = nullptr);
