// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Calls a slave makes around its handling of a request, so that something above the engine (a
// script) can react to a master's reads and writes as a real device would.

// The run of one table a request reads or writes. Tables: 0 coils, 1 discrete inputs, 2 input
// registers, 3 holding registers; -1 for none.
struct RequestSpan {
  int table = -1;
  uint16_t address = 0;
  uint16_t count = 0;
};

// What the request's PDU (function code first) reads and writes; nothing for a code that
// touches no table, or a PDU too short to say.
void SpansOfRequest(const uint8_t* pdu, size_t length, RequestSpan& read, RequestSpan& write);

struct SlaveHooks {
  // Held from before onRead until after onWrite, around the building of the answer, so that
  // whoever else takes it (a script's timers) never has a master see half of their change.
  std::mutex lock;
  // On the serving thread: before the answer to a read is built, and after a write was carried
  // out (not for a refused one), both before the answer is sent.
  std::function<void(uint8_t unit, const RequestSpan&)> onRead;
  std::function<void(uint8_t unit, const RequestSpan&)> onWrite;
};
