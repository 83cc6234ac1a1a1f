// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_device.hpp"

// Works out the conformity level from the object ids and bounds the event log. The map ascends, so
// the first id from 0x80 up settles 0x83.
uint8_t ConformityLevel(const SlaveDevice& device) {
  uint8_t level = 0x01;
  for (const auto& [id, value] : device.objects) {
    if (id >= 0x80) return 0x83;
    if (id >= 0x03) level = 0x02;
  }
  return static_cast<uint8_t>(0x80 | level);
}

void AddEvent(SlaveDevice& device, uint8_t event) {
  // One slot spare, as the insert precedes the pop.
  if (device.events.capacity() < kMaxEvents + 1) device.events.reserve(kMaxEvents + 1);
  device.events.insert(device.events.begin(), event);
  if (device.events.size() > kMaxEvents) device.events.pop_back();
}
