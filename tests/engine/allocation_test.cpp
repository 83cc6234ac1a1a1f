// SPDX-License-Identifier: GPL-3.0-or-later
// Requests on a kept connection allocate nothing once their buffers have grown: the slave's
// handling and answer, and the master's register and bit reads and writes. Global operator new
// is replaced by a counting one; libmodbus, the peer on the other end, allocates with malloc
// and is not counted.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/trace_log.hpp"
#include "diagnostics/transaction_stats.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

std::atomic<size_t> gAllocations{0};

void* Allocate(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(size_t n, std::align_val_t alignment) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(alignment);
  if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t a) {
  return AllocateAligned(n, a);
}
void* operator new[](size_t n, std::align_val_t a) {
  return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

constexpr int kWarmUp = 20;
constexpr int kCounted = 300;

// Allocations made while `request` runs kCounted times after kWarmUp runs; -1 when a request
// failed.
long AllocationsPerRun(const std::function<bool()>& request) {
  for (int i = 0; i < kWarmUp; ++i) {
    if (!request()) return -1;
  }
  const size_t before = gAllocations.load();
  for (int i = 0; i < kCounted; ++i) {
    if (!request()) return -1;
  }
  return static_cast<long>(gAllocations.load() - before);
}

// What a headless run hangs on a connection: a trace log that keeps nothing and hands each
// frame on to a counter (--stats), and a log callback that nobody wants.
struct HeadlessSinks {
  TraceLog log{0};
  std::atomic<long> frames{0};
  TransactionCounter counter;  // on the connection's thread only

  void Attach(ModbusConnection& c) {
    log.SetAppendNotification([this](const Modbus::TraceFrame& f) {
      counter.Add(f);
      ++frames;
    });
    c.traceCallback = [this](const Modbus::TraceFrame& f) { log.Append(f); };
    c.logCallback = [](const std::string&) {};
    c.logWanted = false;
  }
};

struct Case {
  const char* name;
  std::function<bool(modbus_t*)> libmodbus;  // the request as libmodbus' client sends it
  std::function<bool(ModbusConnection&)> ours;
};

std::vector<Case> Cases() {
  static uint8_t bits[64];
  static uint16_t registers[125];
  static const uint8_t coilsOut[20] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1};
  static const uint16_t registersOut[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Out vectors kept across requests, as a poll keeps them.
  static std::vector<bool> bitsIn;
  static std::vector<uint16_t> wordsIn;
  static const std::vector<bool> coilsKept(coilsOut, coilsOut + 20);
  static const std::vector<uint16_t> registersKept(registersOut, registersOut + 10);
  static const std::vector<uint16_t> coilWords(coilsOut, coilsOut + 20);
  using F = Modbus::FunctionCode;
  return {
      {"FC01 16 coils", [](modbus_t* m) { return modbus_read_bits(m, 0, 16, bits) == 16; },
       [](ModbusConnection& c) { return c.ReadCoils(1, 0, 16, bitsIn); }},
      {"FC02 40 inputs", [](modbus_t* m) { return modbus_read_input_bits(m, 3, 40, bits) == 40; },
       [](ModbusConnection& c) { return c.ReadDiscreteInputs(1, 3, 40, bitsIn); }},
      {"FC03 10 registers",
       [](modbus_t* m) { return modbus_read_registers(m, 0, 10, registers) == 10; },
       [](ModbusConnection& c) { return c.ReadHoldingRegisters(1, 0, 10, wordsIn); }},
      {"FC03 125 registers",
       [](modbus_t* m) { return modbus_read_registers(m, 0, 125, registers) == 125; },
       [](ModbusConnection& c) { return c.ReadHoldingRegisters(1, 0, 125, wordsIn); }},
      {"FC04 10 registers",
       [](modbus_t* m) { return modbus_read_input_registers(m, 5, 10, registers) == 10; },
       [](ModbusConnection& c) { return c.ReadInputRegisters(1, 5, 10, wordsIn); }},
      {"FC05", [](modbus_t* m) { return modbus_write_bit(m, 7, 1) == 1; },
       [](ModbusConnection& c) { return c.WriteSingleCoil(1, 7, true); }},
      {"FC06", [](modbus_t* m) { return modbus_write_register(m, 9, 0x1234) == 1; },
       [](ModbusConnection& c) { return c.WriteSingleRegister(1, 9, 0x1234); }},
      {"FC0F 20 coils", [](modbus_t* m) { return modbus_write_bits(m, 2, 20, coilsOut) == 20; },
       [](ModbusConnection& c) { return c.WriteMultipleCoils(1, 2, coilsKept); }},
      {"FC10 10 registers",
       [](modbus_t* m) { return modbus_write_registers(m, 20, 10, registersOut) == 10; },
       [](ModbusConnection& c) { return c.WriteMultipleRegisters(1, 20, registersKept); }},
      // The requests by function code, as structure polls and the CLI send them.
      {"Read FC01", [](modbus_t* m) { return modbus_read_bits(m, 0, 9, bits) == 9; },
       [](ModbusConnection& c) { return c.Read(F::ReadCoils, 1, 0, 9, wordsIn); }},
      {"Write FC0F", [](modbus_t* m) { return modbus_write_bits(m, 2, 20, coilsOut) == 20; },
       [](ModbusConnection& c) { return c.Write(F::WriteMultipleCoils, 1, 2, coilWords); }},
  };
}

TEST(Allocations, SlaveAnswersWithoutAllocatingPerRequest) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced as a headless run traces" : "nothing hung on it");
    const uint16_t port = FreePort();
    HeadlessSinks sinks;
    ModbusConnection slave;
    if (traced) sinks.Attach(slave);
    slave.bank().SetHoldingRegisters(0, std::vector<uint16_t>(200, 7));
    slave.bank().SetInputRegisters(0, std::vector<uint16_t>(200, 8));
    slave.bank().SetCoils(0, std::vector<bool>(100, true));
    slave.bank().SetDiscreteInputs(0, std::vector<bool>(100, true));
    ASSERT_TRUE(slave.Connect(TcpSlave(port)));
    modbus_t* m = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(modbus_connect(m), 0);
    modbus_set_slave(m, 1);
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(AllocationsPerRun([&] { return c.libmodbus(m); }), 0);
    }
    modbus_close(m);
    modbus_free(m);
    slave.Disconnect();
    // The sinks saw the requests: the records were built, not skipped.
    if (traced) {
      EXPECT_GE(sinks.frames.load(), static_cast<long>(Cases().size() * kCounted));
    }
  }
}

TEST(Allocations, MasterReadsAndWritesWithoutAllocatingPerRequest) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced as a headless run traces" : "nothing hung on it");
    LibmodbusTcpServer server;
    HeadlessSinks sinks;
    ModbusConnection master;
    if (traced) sinks.Attach(master);
    ASSERT_TRUE(master.Connect(TcpMaster(server.port())));
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(AllocationsPerRun([&] { return c.ours(master); }), 0);
    }
    master.Disconnect();
    if (traced) {
      EXPECT_GE(sinks.frames.load(), static_cast<long>(Cases().size() * kCounted));
    }
  }
}

// The counter does count: a request that allocates is seen.
TEST(Allocations, TheCounterSeesAnAllocation) {
  const long n = AllocationsPerRun([] {
    auto* p = new std::string(40, 'x');
    const bool ok = p->size() == 40;
    delete p;
    return ok;
  });
  EXPECT_EQ(n, 2 * kCounted);  // the string object and its buffer
}

}  // namespace
