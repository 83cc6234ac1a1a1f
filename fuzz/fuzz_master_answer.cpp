// SPDX-License-Identifier: GPL-3.0-or-later
// The master's framing and answer checks against raw device bytes, in both framings, through
// the scripted link: the first byte picks framing, line echo and request; the rest is what the
// "device" sends, cut into chunks at each 0xFF 0xFE pair (a silence on the line).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/fake_link.hpp"
#include "engine/modbus_connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  ConnectionSettings settings;
  settings.transport =
      (pick & 1) ? ConnectionSettings::Transport::Rtu : ConnectionSettings::Transport::Tcp;
  settings.lineEcho = pick & 2;
  settings.retries = (pick >> 2) & 1;
  auto link = std::make_unique<FakeLink>(pick & 8);
  std::vector<std::vector<uint8_t>> chunks(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFE) {
      chunks.emplace_back();
      ++i;
      continue;
    }
    chunks.back().push_back(data[i]);
  }
  bool fed = false;
  link->onSend = [&](FakeLink& l, const std::vector<uint8_t>&) {
    if (fed) return;  // a retry gets silence
    fed = true;
    for (auto& c : chunks) {
      if (c.empty()) {
        l.FeedSilence();
      } else {
        l.Feed(c);
      }
    }
  };
  static ModbusConnection* connection = new ModbusConnection;  // one bank and wake event for all
  if (!connection->Connect(settings, std::move(link))) return 0;
  std::vector<uint16_t> registers{1};
  std::vector<bool> bits{true};
  std::vector<uint8_t> bytes;
  uint8_t status = 0;
  uint16_t word = 0, count = 0;
  Modbus::CommEventLog log;
  Modbus::DeviceIdentification id;
  // Bit 7 picks the codes about the device, its files and the raw request.
  if (pick & 0x80) {
    switch ((pick >> 4) & 7) {
      case 0:
        connection->ReadDeviceIdentification(1, 3, 0, id);
        break;
      case 1:
        connection->Diagnostics(1, (pick & 4) ? 0 : 11, {0x12, 0x34}, bytes);
        break;
      case 2:
        connection->ReportServerId(1, bytes);
        break;
      case 3:
        connection->GetCommEventLog(1, log);
        break;
      case 4:
        connection->ReadFileRecord(1, 1, 0, 3, registers);
        break;
      case 5:
        connection->WriteFileRecord(1, 1, 0, {1, 2});
        break;
      case 6:
        (pick & 4) ? connection->GetCommEventCounter(1, word, count)
                   : connection->ReadExceptionStatus(1, status);
        break;
      default:
        (pick & 4) ? connection->MaskWriteRegister(1, 3, 0xF0F0, 0x0101)
                   : connection->RawRequest(1, {0x2B, 0x0E, 1, 0}, bytes);
        break;
    }
    return 0;
  }
  switch ((pick >> 4) & 7) {
    case 0:
      connection->ReadHoldingRegisters(1, 0, 3, registers);
      break;
    case 1:
      connection->ReadCoils(1, 0, 10, bits);
      break;
    case 2:
      connection->WriteSingleRegister(1, 5, 7);
      break;
    case 3:
      connection->WriteMultipleRegisters(1, 5, {1, 2});
      break;
    case 4:
      connection->ReadWriteMultipleRegisters(1, 0, 2, 4, {9}, registers);
      break;
    case 5:
      connection->ReadFifoQueue(1, 0, registers);
      break;
    case 6:
      connection->WriteSingleCoil(1, 3, true);
      break;
    default:
      connection->ReadInputRegisters(1, 0, 125, registers);
      break;
  }
  return 0;
}
