// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/master_parse.hpp"

// The master's checks of the answers about a device (FC 7, 8, 11, 12, 17, 43/14), its file
// records (FC 20, 21), the mask write (FC 22) and of a raw request, with the conventions of
// master_parse.hpp: `base` before the unit id, `size` up to the CRC.

namespace Modbus {

struct CommEventLog {
  uint16_t status = 0;
  uint16_t eventCount = 0;
  uint16_t messageCount = 0;
  std::vector<uint8_t> events;  // the newest first
};

// One answer of FC 43 / 14, or the objects of all its continuations.
struct DeviceIdentification {
  uint8_t conformity = 0;
  bool moreFollows = false;
  uint8_t nextObjectId = 0;
  std::map<uint8_t, std::string> objects;
};

}  // namespace Modbus

Parsed ParseExceptionStatusResponse(const uint8_t* r, size_t size, size_t base, uint8_t& out);
// The sub-function repeated; sub-function 0 returns the request as it was, 1, 10 and 20 repeat
// their data, every other one answers two bytes (its counter or register) into `out`.
Parsed ParseDiagnosticsResponse(const uint8_t* r, size_t size, size_t base,
                                const std::vector<uint8_t>& requestData, std::vector<uint8_t>& out);
Parsed ParseCommEventCounterResponse(const uint8_t* r, size_t size, size_t base, uint16_t& status,
                                     uint16_t& eventCount);
Parsed ParseCommEventLogResponse(const uint8_t* r, size_t size, size_t base,
                                 Modbus::CommEventLog& out);
// FC 17: the bytes after the byte count (server id, run indicator, further data).
Parsed ParseServerIdResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint8_t>& out);
// FC 20 with one sub-request of `count` records.
Parsed ParseFileRecordResponse(const uint8_t* r, size_t size, size_t base, uint16_t count,
                               std::vector<uint16_t>& out);
// FC 21 and 22: the answer repeats the whole request.
Parsed ParseEchoResponse(const uint8_t* r, size_t size, size_t base,
                         const std::vector<uint8_t>& requestData);
Parsed ParseDeviceIdentificationResponse(const uint8_t* r, size_t size, size_t base,
                                         uint8_t readCode, Modbus::DeviceIdentification& out);
// Any answer: the PDU (function code onward) into `out`, an exception as Exception.
Parsed ParseRawResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint8_t>& out);
