// SPDX-License-Identifier: GPL-3.0-or-later
// Structure polling end to end: against libmodbus as the device, a scripted device for the
// requests sent, and a silent one for Stop.
#include "monitoring/structure_poll.hpp"

#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_test_support.hpp"
#include "monitoring/recording_store.hpp"
#include "settings/app_settings.hpp"
#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "wiring/communication_settings.hpp"

namespace {

using namespace std::chrono;
using Modbus::DataType;

Modbus::ModbusDetail Detail(std::string name, DataType type, uint8_t fc, uint16_t address,
                            std::string unit = "") {
  Modbus::ModbusDetail d;
  d.name = std::move(name);
  d.dataType = type;
  d.functionCode = fc;
  d.registerAddress = address;
  d.unit = std::move(unit);
  return d;
}

void PutFloat(uint16_t* regs, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  regs[0] = static_cast<uint16_t>(bits >> 16);
  regs[1] = static_cast<uint16_t>(bits & 0xFFFF);
}

// What the window would see: each delivered cycle, with what the alarm manager and the recorder
// held at that moment.
struct Delivery {
  std::vector<Modbus::PollingResult> results;
  std::vector<Modbus::AlarmEvent> alarms;
  std::vector<RecordedValue> records;
  int64_t atMs = 0;
  std::thread::id thread;
};

// The stores, the polling connection and the engine of one application, the engine on a fake
// clock whose 50 ms steps take 2 ms.
struct Rig {
  TempDir dir;
  StructureStore store{dir / "modbus_structures.json"};
  FakeTime time;
  LinkRegistry links{time.Clock(), time.Sleep()};
  AlarmManager alarms;
  RecordingStore recorder;
  AppSettings settings;
  StructurePoll poll{store, links, alarms, recorder,
                     [this](ConnectionSettings& c) { ApplyCommunicationSettings(settings, c); }};
  LogCapture log;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Delivery> deliveries;

  Rig() {
    time.realSleep = milliseconds(2);
    poll.logCallback = [this](std::string line) { log.Add(line); };
    poll.resultsCallback = [this](int32_t, std::vector<Modbus::PollingResult> results) {
      Delivery d{std::move(results), alarms.Snapshot(), recorder.Snapshot(), time.nowMs.load(),
                 std::this_thread::get_id()};
      {
        std::lock_guard lock(m);
        deliveries.push_back(std::move(d));
      }
      cv.notify_all();
    };
  }
  ~Rig() { poll.StopStructPoll(); }

  // Whether any link of the polls is still connected.
  bool Connected() const {
    for (const auto& link : links.Links()) {
      if (link->ownConnection().IsConnected()) return true;
    }
    return false;
  }

  // Adds and selects a structure on 127.0.0.1.
  Modbus::ModbusStructure& Select(uint16_t port, std::vector<Modbus::ModbusDetail> details,
                                  bool rtuOverTcp = false, uint8_t unitId = 1) {
    Modbus::ModbusStructure s;
    s.name = "Device";
    s.ip = "127.0.0.1";
    s.port = port;
    s.unitId = unitId;
    s.rtuOverTcp = rtuOverTcp;
    s.details = std::move(details);
    store.AddStructure(s);
    store.SelectedStructureId = s.id;
    return const_cast<Modbus::ModbusStructure&>(*store.FindStructure(s.id));
  }
  size_t Count() {
    std::lock_guard lock(m);
    return deliveries.size();
  }
  bool WaitFor(size_t n) {
    return WaitUntil(
        m, cv, [&] { return deliveries.size() >= n; }, seconds(10));
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard lock(m);
    return deliveries;
  }
};

size_t CountNamed(const std::vector<RecordedValue>& records, const std::string& name) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                           [&](const auto& r) { return r.detailName == name; }));
}

TEST(StructurePoll, PollsALibmodbusDevice) {
  English english;
  LibmodbusTcpServer server([](modbus_mapping_t* map) {
    PutFloat(&map->tab_registers[10], 21.5f);
    PutFloat(&map->tab_registers[20], 1.25f);
    map->tab_bits[5] = 1;  // coils 6..12 stay off
    map->tab_input_registers[3] = 230;
    map->tab_input_bits[7] = 1;
  });
  Rig rig;
  auto temp = Detail("Temp", DataType::FLOAT32, 3, 10, "°C");
  temp.warnHigh = 20;
  auto pump = Detail("Pump", DataType::BOOLEAN, 1, 5);
  pump.arraySize = 8;
  auto broken = Detail("Broken", DataType::UINT16, 3, 2000);  // past libmodbus's 1000 registers
  broken.warnLow = 10;  // would raise at x = 0 if a failed read reached the alarm manager
  const auto& structure =
      rig.Select(server.port(), {temp, pump, broken, Detail("Input", DataType::INT16, 4, 3, "V"),
                                 Detail("Flow", DataType::FLOAT32, 6, 20, "m3"),
                                 Detail("Door", DataType::BOOLEAN, 2, 7)});
  const int32_t structureId = structure.id;
  temp = structure.details[0];
  const int32_t inputId = structure.details[3].id;

  ASSERT_TRUE(rig.recorder.ToggleRecording());
  ASSERT_EQ(rig.poll.DoStartStructPoll("50"), StructPollStart::Started);
  ASSERT_TRUE(rig.WaitFor(2));

  // A limit edited in the detail dialog, and a detail deleted, while the poll runs.
  const size_t before = rig.Count();
  temp.alarmHigh = 21;
  rig.store.UpdateDetail(structureId, temp);
  rig.store.RemoveDetail(structureId, inputId);
  const size_t after = rig.Count();  // every cycle from after + 1 on sees both changes
  ASSERT_TRUE(rig.WaitFor(after + 3));
  rig.poll.StopStructPoll();
  EXPECT_TRUE(rig.poll.PollingIds().empty());
  EXPECT_FALSE(rig.Connected());

  const auto deliveries = rig.Deliveries();
  // Each cycle: all six details of the copy taken at start, in order, the failed one included.
  struct Expected {
    const char* name;
    bool ok;
    const char* display;
  };
  const Expected expected[] = {{"Temp", true, "21.500 °C"}, {"Pump", true, "ON"},
                               {"Broken", false, ""},       {"Input", true, "230 V"},
                               {"Flow", true, "1.250 m3"},  {"Door", true, "ON"}};
  for (const Delivery& d : deliveries) {
    ASSERT_EQ(d.results.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(d.results[i].detailName, expected[i].name);
      EXPECT_EQ(d.results[i].ok, expected[i].ok);
      EXPECT_EQ(d.results[i].displayText, expected[i].display);
      EXPECT_EQ(d.results[i].error, expected[i].ok ? "" : "Read error");
    }
  }
  EXPECT_EQ(deliveries[0].results[1].value, Modbus::DecodedValue(true));  // first of 8 coils

  // Only successful reads were recorded and evaluated: the first cycle's records are the five
  // good details, and the only event before the edit is Temp's warning.
  std::vector<std::string> names;
  for (const auto& r : deliveries[0].records) names.push_back(r.detailName);
  EXPECT_EQ(names, (std::vector<std::string>{"Temp", "Pump", "Input", "Flow", "Door"}));
  EXPECT_EQ(deliveries[0].records[0].rawText, "21.500000");
  // One time and one text per reading: the record and the alarm event carry the reading's own,
  // and the Value cell's text is the display text without the unit.
  const std::vector<Modbus::PollingResult>& first = deliveries[0].results;
  const size_t good[] = {0, 1, 3, 4, 5};
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(first[good[k]].detailName);
    EXPECT_GT(first[good[k]].timestampMs, 0);
    EXPECT_EQ(deliveries[0].records[k].timestamp, first[good[k]].timestampMs);
    EXPECT_EQ(deliveries[0].records[k].displayText, first[good[k]].displayText);
  }
  EXPECT_EQ(deliveries[0].alarms.at(0).timestamp, first[0].timestampMs);
  EXPECT_EQ(first[0].valueText, "21.500");
  EXPECT_EQ(first[1].valueText, "ON");
  EXPECT_EQ(first[3].valueText, "230");
  for (size_t i = 0; i < before; ++i) {
    ASSERT_EQ(deliveries[i].alarms.size(), 1u);
    EXPECT_EQ(deliveries[i].alarms[0].message, "Temp > 20.000 °C (is: 21.500 °C)");
  }
  // The edited limit took effect: a first alarm once the next cycle's results came in.
  const auto& late = deliveries[after + 1];
  ASSERT_EQ(late.alarms.size(), 2u);
  EXPECT_EQ(late.alarms[1].message, "Temp > 21.000 °C (is: 21.500 °C)");
  EXPECT_EQ(late.alarms[1].type, Modbus::AlarmType::ThresholdAlarm);
  // The deleted detail is still read but no longer recorded; Temp goes on being recorded.
  EXPECT_EQ(CountNamed(deliveries.back().records, "Input"), CountNamed(late.records, "Input"));
  EXPECT_GT(CountNamed(deliveries.back().records, "Temp"), CountNamed(late.records, "Temp"));

  // The polling connection's lines came through with the prefix, from connect to disconnect.
  const auto lines = rig.log.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "[Poll] Connecting to 127.0.0.1:" + std::to_string(server.port()) + " ...\r\n");
  EXPECT_EQ(lines[1], "[Poll] Connected.\r\n");
  EXPECT_EQ(lines.back(), "[Poll] Disconnected.\r\n");
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("[Poll] ", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("\r\n")) << line;
  }
  EXPECT_GE(rig.log.Count("[Poll] TX: "), 6 * deliveries.size());
}

TEST(StructurePoll, GermanReadError) {
  LanguageGuard german(false);
  LibmodbusTcpServer server;
  Rig rig;
  rig.Select(server.port(), {Detail("Broken", DataType::UINT16, 4, 5000)});
  ASSERT_EQ(rig.poll.DoStartStructPoll("100"), StructPollStart::Started);
  ASSERT_TRUE(rig.WaitFor(1));
  rig.poll.StopStructPoll();
  const auto d = rig.Deliveries().front();
  EXPECT_FALSE(d.results[0].ok);
  EXPECT_EQ(d.results[0].error, "Lesefehler");
}

TEST(StructurePoll, StartOutcomes) {
  struct Case {
    const char* name;
    bool select;
    bool withDetails;
    bool reachable;
    bool threadsFail;
    StructPollStart outcome;
  };
  const Case cases[] = {
      {"nothing selected", false, true, true, false, StructPollStart::NoStructureWithDetails},
      {"a structure without details", true, false, true, false,
       StructPollStart::NoStructureWithDetails},
      {"no device at the address", true, true, false, false, StructPollStart::ConnectionFailed},
      {"no worker thread", true, true, true, true, StructPollStart::ThreadNotStarted},
  };
  LibmodbusTcpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<Modbus::ModbusDetail> details;
    if (c.withDetails) details.push_back(Detail("Temp", DataType::UINT16, 3, 0));
    rig.Select(c.reachable ? server.port() : FreePort(), details);
    if (!c.select) rig.store.SelectedStructureId = 0;
    StructPollStart outcome = StructPollStart::Started;
    {
      std::optional<ThreadCreationFails> noThreads;
      if (c.threadsFail) {
        ASSERT_TRUE(noThreads.emplace().ok());
      }
      outcome = rig.poll.DoStartStructPoll("1000");
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(rig.poll.PollingIds().empty());
    EXPECT_FALSE(rig.Connected());
  }
}

TEST(StructurePoll, IntervalText) {
  const std::pair<const char*, uint32_t> cases[] = {{"50", 100},    {"", 100},    {"abc", 100},
                                                    {"99", 100},    {"100", 100}, {"1000", 1000},
                                                    {" 250ms", 250}};
  for (const auto& [text, ms] : cases) EXPECT_EQ(PollIntervalFromText(text), ms) << text;
}

// Two structures on one endpoint share its link: one connection and one thread, each structure
// on the grid of its own interval; stopping one leaves the other polling.
TEST(StructurePoll, StructuresOnOneEndpointShareALinkEachAtItsInterval) {
  English english;
  LibmodbusTcpServer server([](modbus_mapping_t* map) {
    map->tab_registers[0] = 42;
    map->tab_registers[1] = 43;
  });
  Rig rig;
  Modbus::ModbusStructure& fast = rig.Select(server.port(), {Detail("A", DataType::UINT16, 3, 0)});
  fast.pollIntervalMs = 200;
  const int32_t fastId = fast.id;
  Modbus::ModbusStructure& slow = rig.Select(server.port(), {Detail("B", DataType::UINT16, 3, 1)});
  slow.pollIntervalMs = 500;
  const int32_t slowId = slow.id;

  std::mutex m;
  std::map<int32_t, std::vector<int64_t>> times;
  std::set<std::thread::id> threads;
  rig.poll.resultsCallback = [&](int32_t id, std::vector<Modbus::PollingResult> results) {
    std::lock_guard lock(m);
    times[id].push_back(rig.time.nowMs.load());
    threads.insert(std::this_thread::get_id());
    EXPECT_EQ(results.at(0).displayText, id == fastId ? "42" : "43");
  };
  for (const int32_t id : {fastId, slowId}) {
    const auto plan = rig.poll.PlanFor(id, "1000");
    ASSERT_TRUE(plan);
    ASSERT_EQ(rig.poll.StartPlannedPoll(*plan), StructPollStart::Started);
  }
  EXPECT_EQ(rig.links.Links().size(), 1u);
  EXPECT_EQ(rig.links.PollThreads(), 1u);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(m);
        return times[slowId].size() >= 4;
      },
      seconds(20)));
  rig.poll.StopStructure(fastId);
  EXPECT_FALSE(rig.poll.IsPolling(fastId));
  EXPECT_TRUE(rig.poll.IsPolling(slowId));
  EXPECT_TRUE(rig.Connected());
  rig.poll.StopStructPoll();
  EXPECT_FALSE(rig.Connected());

  std::lock_guard lock(m);
  EXPECT_EQ(threads.size(), 1u);
  for (const auto& [id, at] : times) {
    const int64_t period = id == fastId ? 200 : 500;
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], period) << id;
  }
  EXPECT_GE(times[fastId].size(), 2 * times[slowId].size() - 1);
}

// A device that stops answering: Stop wakes the read in flight instead of waiting out a receive
// time-out for each of the sixteen details, and drops the interrupted cycle.
TEST(StructurePoll, StopReturnsPromptlyFromASilentDevice) {
  English english;
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  Rig rig;
  std::vector<Modbus::ModbusDetail> details;
  for (uint16_t i = 0; i < 16; ++i) details.push_back(Detail("D", DataType::UINT16, 3, i));
  rig.Select(silent.port(), details);
  ASSERT_EQ(rig.poll.DoStartStructPoll("1000"), StructPollStart::Started);
  WaitUntil([&] { return silent.requests() != 0; }, seconds(5));
  ASSERT_EQ(silent.requests(), 1);

  const auto start = steady_clock::now();
  rig.poll.StopStructPoll();
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  EXPECT_TRUE(rig.poll.PollingIds().empty());
  EXPECT_FALSE(rig.Connected());
  EXPECT_EQ(rig.Count(), 0u);
  EXPECT_EQ(silent.requests(), 1);
}

// The request each detail sends, seen by a scripted device, and what a bit read leaves.
TEST(StructurePoll, ReadDetailRequests) {
  struct Request {
    uint8_t fc = 0;
    uint16_t start = 0, quantity = 0;
  };
  std::mutex m;
  Request last;
  // Bits answer with the start address's low byte as their first byte; registers with the start.
  FakeTcpSlave device([&](int client, const std::vector<uint8_t>& req) {
    const uint8_t fc = req[7];
    const uint16_t start = GetU16(&req[8]);
    const uint16_t quantity = GetU16(&req[10]);
    {
      std::lock_guard lock(m);
      last = {fc, start, quantity};
    }
    std::vector<uint8_t> pdu{fc};
    if (fc <= 2) {
      pdu.push_back(static_cast<uint8_t>((quantity + 7) / 8));
      for (int i = 0; i < (quantity + 7) / 8; ++i) pdu.push_back(i == 0 ? start & 0xFF : 0);
    } else {
      pdu.push_back(static_cast<uint8_t>(2 * quantity));
      for (int i = 0; i < quantity; ++i) PutU16(pdu, start);
    }
    std::vector<uint8_t> adu(req.begin(), req.begin() + 7);
    adu[4] = static_cast<uint8_t>((pdu.size() + 1) >> 8);
    adu[5] = static_cast<uint8_t>((pdu.size() + 1) & 0xFF);
    for (uint8_t b : pdu) adu.push_back(b);
    WriteAll(client, adu);
  });
  ModbusConnection connection;
  ConnectionSettings settings;
  settings.ipAddress = "127.0.0.1";
  settings.port = device.port();
  ASSERT_TRUE(connection.Connect(settings));

  struct Case {
    const char* name;
    Modbus::ModbusDetail detail;
    Request request;
    std::vector<uint16_t> registers;
  };
  auto coils = Detail("", DataType::BOOLEAN, 1, 5);
  coils.arraySize = 8;
  auto int64s = Detail("", DataType::INT64, 4, 9);
  int64s.arraySize = 2;
  const Case cases[] = {
      {"8 coils give the first coil only", coils, {1, 5, 8}, {1}},
      {"a coil that is off", Detail("", DataType::BOOLEAN, 1, 4), {1, 4, 1}, {0}},
      {"discrete input", Detail("", DataType::BOOLEAN, 2, 3), {2, 3, 1}, {1}},
      {"input registers", int64s, {4, 9, 8}, std::vector<uint16_t>(8, 9)},
      {"FLOAT32 with function code 6 reads holding registers",
       Detail("", DataType::FLOAT32, 6, 7),
       {3, 7, 2},
       {7, 7}},
      {"function code 16", Detail("", DataType::UINT16, 16, 2), {3, 2, 1}, {2}},
      {"function code 0", Detail("", DataType::UINT16, 0, 1), {3, 1, 1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> registers;
    ASSERT_TRUE(ReadDetail(connection, 1, c.detail, registers));
    std::lock_guard lock(m);
    EXPECT_EQ(last.fc, c.request.fc);
    EXPECT_EQ(last.start, c.request.start);
    EXPECT_EQ(last.quantity, c.request.quantity);
    EXPECT_EQ(registers, c.registers);
  }
  connection.Disconnect();
  std::vector<uint16_t> registers;
  EXPECT_FALSE(ReadDetail(connection, 1, coils, registers));
  EXPECT_TRUE(registers.empty());
}

// A device behind a serial-to-Ethernet converter: RTU frames, CRC included, on a TCP port of
// 127.0.0.1. It serves one connection after another (the master opens a new one after a
// time-out), keeps every request frame (FC 0x03, 8 bytes) and stays silent on the first, so that
// only a retry is answered; later ones get registers holding 0x1234.
class RtuOverTcpDevice {
 public:
  RtuOverTcpDevice() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(listenFd_, 1) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~RtuOverTcpDevice() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::vector<uint8_t>> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Until at least n requests came in, bounded in real time.
  bool WaitRequests(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, seconds(10), [&] { return requests_.size() >= n; });
  }

 private:
  void Run() {
    int client = -1;
    for (int i = 0; i < 1000 && !stop_; ++i) {
      for (int j = 0; j < 200 && !stop_ && client < 0; ++j) {  // 20 s at most
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) client = accept(listenFd_, nullptr, nullptr);
      }
      if (client < 0) return;
      const std::vector<uint8_t> request = ReadExactly(client, 8, 200);
      if (request.empty()) {
        uint8_t peek = 0;
        if (recv(client, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {  // the master closed it
          close(client);
          client = -1;
        }
        continue;
      }
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        first = requests_.size() == 1;
      }
      cv_.notify_all();
      if (request.size() < 8 || first) continue;
      const uint16_t quantity = GetU16(&request[4]);
      std::vector<uint8_t> data{static_cast<uint8_t>(2 * quantity)};
      for (uint16_t r = 0; r < quantity; ++r) PutU16(data, 0x1234);
      WriteAll(client, BuildRtuAdu(request[0], request[1], data));
    }
    close(client);
  }

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> requests_;
  std::thread thread_;
};

// A structure marked rtuOverTcp is polled with RTU framing on its TCP port, with the
// Communication settings: a short response time-out and one retry get the first read through.
TEST(StructurePoll, RtuOverTcpStructureSpeaksRtuWithTheCommunicationSettings) {
  English english;
  RtuOverTcpDevice device;
  ASSERT_NE(device.port(), 0);
  Rig rig;
  rig.settings.response_timeout_ms = 300;
  rig.settings.retries = 1;
  rig.Select(device.port(), {Detail("Level", DataType::UINT16, 3, 0x0102)}, true, 9);
  const StructPollStart outcome = rig.poll.DoStartStructPoll("100");
  ASSERT_EQ(outcome, StructPollStart::Started);
  ASSERT_TRUE(rig.WaitFor(1));
  rig.poll.StopStructPoll();

  // The very first bytes on the wire: unit 9, FC 03, address 0x0102, count 1, CRC; no MBAP header.
  const auto requests = device.Requests();
  ASSERT_GE(requests.size(), 2u);
  const std::vector<uint8_t>& r = requests[0];
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], 9);
  EXPECT_EQ(r[1], 0x03);
  EXPECT_EQ(GetU16(&r[2]), 0x0102);
  EXPECT_EQ(GetU16(&r[4]), 1);
  EXPECT_EQ(r[6] | r[7] << 8, Crc16(r.data(), 6));
  EXPECT_EQ(requests[1], r);  // the retry after the 300 ms time-out
  const auto first = rig.Deliveries().front();
  ASSERT_EQ(first.results.size(), 1u);
  EXPECT_TRUE(first.results[0].ok);
  EXPECT_EQ(first.results[0].displayText, "4660");
}

}  // namespace

// RTU frames carry no transaction id, so an answer that comes late, or twice, has the shape of
// the next request's. Polled over RTU over TCP from such devices, every value is right or a
// failed read, never another detail's value.
TEST(StructurePoll, LateAndDoubledRtuAnswersAreNeverShifted) {
  English english;
  const struct Case {
    const char* name;
    RtuMisbehaviour how;
    bool laterCyclesRight;  // every cycle after the first reads right
  } cases[] = {
      {"first answer 1.5 s late", RtuMisbehaviour::FirstAnswerLate, true},
      {"every answer twice", RtuMisbehaviour::AnswersTwice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> first{true};
    FakeTcpSlave device(
        [&](int client, const std::vector<uint8_t>& q) {
          AnswerMisbehaving(client, q, c.how, first.exchange(false));
        },
        true);
    Rig rig;
    rig.settings.response_timeout_ms = 1000;
    rig.settings.retries = 1;
    rig.Select(device.port(),
               {Detail("A", DataType::UINT16, 3, 3100), Detail("B", DataType::UINT16, 3, 3180)},
               true);
    ASSERT_EQ(rig.poll.DoStartStructPoll("100"), StructPollStart::Started);
    ASSERT_TRUE(rig.WaitFor(4));
    rig.poll.StopStructPoll();
    const auto deliveries = rig.Deliveries();
    for (size_t cycle = 0; cycle < deliveries.size(); ++cycle) {
      const auto& results = deliveries[cycle].results;
      ASSERT_EQ(results.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(cycle) + " detail " + std::to_string(i));
        if (results[i].ok) {
          EXPECT_EQ(results[i].displayText, i == 0 ? "3100" : "3180");
        }
        if (cycle > 0 && c.laterCyclesRight) {
          EXPECT_TRUE(results[i].ok);
        }
      }
    }
  }
}

// The window's structure poll gets a lost server back: the outage is failed readings, one log
// line on losing and one on getting it back, on the engine's clock; values resume.
TEST(StructurePoll, ReconnectsToAServerStartedAgain) {
  English english;
  const auto fill = [](modbus_mapping_t* map) { map->tab_registers[0] = 42; };
  auto server = std::make_unique<LibmodbusTcpServer>(fill);
  const uint16_t port = server->port();
  Rig rig;
  rig.Select(port, {Detail("Temp", DataType::UINT16, 3, 0)});
  ASSERT_EQ(rig.poll.DoStartStructPoll("100"), StructPollStart::Started);
  ASSERT_TRUE(rig.WaitFor(2));
  server.reset();
  const auto logged = [&](const std::string& start) {
    for (const std::string& line : rig.log.Lines()) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return logged("[Poll] Connection lost: "); }, seconds(10), milliseconds(1)));
  server = std::make_unique<LibmodbusTcpServer>(fill, port);
  ASSERT_TRUE(
      WaitUntil([&] { return logged("[Poll] Reconnected after "); }, seconds(10), milliseconds(1)));
  const size_t before = rig.Deliveries().size();
  ASSERT_TRUE(rig.WaitFor(before + 2));
  rig.poll.StopStructPoll();
  const auto deliveries = rig.Deliveries();
  EXPECT_TRUE(deliveries.back().results.at(0).ok);
  EXPECT_EQ(deliveries.back().results.at(0).displayText, "42");
  size_t failed = 0;
  for (const auto& d : deliveries) failed += d.results.at(0).ok ? 0 : 1;
  EXPECT_GE(failed, 1u);
}
