// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/poll_link.hpp"

#include <gtest/gtest.h>
#include <modbus.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_test_support.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Modbus::ModbusDetail Holding(const std::string& name, uint16_t address) {
  Modbus::ModbusDetail d;
  d.name = name;
  d.registerAddress = address;
  return d;
}

Modbus::ModbusStructure Serial(const std::string& name, const std::string& port, uint8_t unit,
                               uint32_t intervalMs, std::vector<Modbus::ModbusDetail> details) {
  Modbus::ModbusStructure s;
  s.name = name;
  s.serialPort = port;
  s.baudRate = 38400;
  s.unitId = unit;
  s.pollIntervalMs = intervalMs;
  s.details = std::move(details);
  return s;
}

// The polls of one application on real time, with what each structure's cycles delivered and
// on which threads.
struct Polls {
  TempDir dir;
  StructureStore store{dir / "modbus_structures.json"};
  LinkRegistry links;
  AlarmManager alarms;
  RecordingStore recorder;
  StructurePoll poll{store, links, alarms, recorder, {}};
  LogCapture log;
  std::mutex m;
  std::map<int32_t, std::vector<std::vector<Modbus::PollingResult>>> cycles;
  std::set<std::thread::id> threads;

  Polls() {
    poll.logCallback = [this](std::string line) { log.Add(line); };
    poll.resultsCallback = [this](int32_t id, std::vector<Modbus::PollingResult> results) {
      std::lock_guard lock(m);
      cycles[id].push_back(std::move(results));
      threads.insert(std::this_thread::get_id());
    };
  }
  ~Polls() { poll.StopStructPoll(); }

  int32_t Add(Modbus::ModbusStructure s) {
    store.AddStructure(s);
    return s.id;
  }
  StructPollStart Start(int32_t id) {
    const auto plan = poll.PlanFor(id, "1000");
    return plan ? poll.StartPlannedPoll(*plan) : StructPollStart::NoStructureWithDetails;
  }
  size_t Count(int32_t id) {
    std::lock_guard lock(m);
    return cycles[id].size();
  }
  bool WaitFor(int32_t id, size_t n) {
    return WaitUntil([&] { return Count(id) >= n; }, seconds(15));
  }
  // Every reading of the structure's cycles so far, as shown.
  std::vector<std::string> Shown(int32_t id) {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& c : cycles[id]) {
      for (const auto& r : c) out.push_back(r.ok ? r.displayText : "error: " + r.error);
    }
    return out;
  }
};

// A structure on a serial line reaches libmodbus's RTU slave through a socat pair of ptys.
TEST(PollLink, SerialStructureAgainstLibmodbusRtu) {
  English english;
  SocatPair line;
  ASSERT_TRUE(line.ok());
  LibmodbusRtuServer device(line.b, 9, [](modbus_mapping_t* map) {
    map->tab_registers[3] = 1234;
    map->tab_registers[4] = 77;
  });
  ASSERT_TRUE(device.ok());
  Polls p;
  const int32_t id = p.Add(Serial("Meter", line.a, 9, 100, {Holding("A", 3), Holding("B", 4)}));
  ASSERT_EQ(p.Start(id), StructPollStart::Started);
  ASSERT_TRUE(p.WaitFor(id, 3));
  p.poll.StopStructPoll();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p.Shown(id).at(i), i % 2 == 0 ? "1234" : "77") << i;
  }
  EXPECT_EQ(p.links.Links().size(), 0u);  // let go once nothing polls on it
}

// Two devices on one line (the program's own RTU slave answering units 1 and 2) are polled in
// turn over one link and one thread, each at its own interval; a TCP structure polling at the
// same time has a link and a thread of its own.
TEST(PollLink, TwoStructuresOnOneLinePolledInTurn) {
  English english;
  SocatPair line;
  ASSERT_TRUE(line.ok());
  ModbusConnection slave;
  ConnectionSettings s;
  s.role = ConnectionSettings::Slave;
  s.transport = ConnectionSettings::Transport::Rtu;
  s.serialPort = line.b;
  s.baudRate = 38400;
  s.unitIds = {1, 2};
  slave.bank(1).SetHoldingRegisters(0, {11, 12});
  slave.bank(2).SetHoldingRegisters(0, {21, 22});
  ASSERT_TRUE(slave.Connect(s));
  LibmodbusTcpServer tcp([](modbus_mapping_t* map) { map->tab_registers[0] = 5; });

  Polls p;
  const int32_t fast = p.Add(Serial("U1", line.a, 1, 100, {Holding("A", 0), Holding("B", 1)}));
  const int32_t slow = p.Add(Serial("U2", line.a, 2, 400, {Holding("A", 0), Holding("B", 1)}));
  Modbus::ModbusStructure net;
  net.name = "Net";
  net.ip = "127.0.0.1";
  net.port = tcp.port();
  net.details = {Holding("A", 0)};
  const int32_t other = p.Add(net);
  for (const int32_t id : {fast, slow, other}) ASSERT_EQ(p.Start(id), StructPollStart::Started);
  EXPECT_EQ(p.links.Links().size(), 2u);
  EXPECT_EQ(p.links.PollThreads(), 2u);
  ASSERT_TRUE(p.WaitFor(slow, 4));
  p.poll.StopStructPoll();

  // Every reading right: requests to the two units never overlapped on the line.
  for (const std::string& v : p.Shown(fast)) EXPECT_TRUE(v == "11" || v == "12") << v;
  for (const std::string& v : p.Shown(slow)) EXPECT_TRUE(v == "21" || v == "22") << v;
  for (const std::string& v : p.Shown(other)) EXPECT_EQ(v, "5");
  // Each at its interval: about four cycles of the 100 ms one to each of the 400 ms one.
  EXPECT_GE(p.Count(fast), 3 * (p.Count(slow) - 1));
  EXPECT_EQ(p.threads.size(), 2u);
}

// The panel and the polls share a serial port: while the panel holds it, polls go over the
// panel's connection; afterwards the link opens its own again. Another opener gets "port in use".
TEST(PollLink, PanelAndPollShareOnePort) {
  English english;
  SocatPair line;
  ASSERT_TRUE(line.ok());
  LibmodbusRtuServer device(line.b, 4, [](modbus_mapping_t* map) { map->tab_registers[0] = 99; });
  ASSERT_TRUE(device.ok());
  Polls p;
  ModbusConnection panel;
  p.links.SetPanelConnection(&panel);
  const int32_t id = p.Add(Serial("Drive", line.a, 4, 100, {Holding("Speed", 0)}));
  ASSERT_EQ(p.Start(id), StructPollStart::Started);
  ASSERT_TRUE(p.WaitFor(id, 2));

  ConnectionSettings held = StructureConnection(*p.store.FindStructure(id));
  LogCapture foreignLog;
  ModbusConnection foreign;
  foreignLog.Attach(foreign);
  EXPECT_FALSE(foreign.Connect(held));
  EXPECT_EQ(foreignLog.Count("Could not open serial port: port in use"), 1u);

  p.links.PanelConnecting(held);
  ASSERT_TRUE(panel.Connect(held));
  const size_t before = p.Count(id);
  std::vector<uint16_t> registers;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(panel.Read(Modbus::FunctionCode::ReadHoldingRegisters, 4, 0, 1, registers));
    EXPECT_EQ(registers, std::vector<uint16_t>{99});
  }
  ASSERT_TRUE(p.WaitFor(id, before + 3));
  EXPECT_TRUE(p.links.Links().front()->UsesOtherConnection());
  panel.Disconnect();
  p.links.PanelDisconnected();
  const size_t after = p.Count(id);
  ASSERT_TRUE(p.WaitFor(id, after + 3));
  EXPECT_FALSE(p.links.Links().front()->UsesOtherConnection());
  p.poll.StopStructPoll();
  // Readings between the panel's connect and its disconnect may fail on the closed own link;
  // the last ones come over the link's own connection again.
  const std::vector<std::string> shown = p.Shown(id);
  for (size_t i = shown.size() - 2; i < shown.size(); ++i) EXPECT_EQ(shown[i], "99");
  size_t failed = 0;
  for (size_t i = before; i < shown.size(); ++i) failed += shown[i] != "99";
  EXPECT_LE(failed, 2u);
}

// A cycle limit ends one structure's poll by itself; the other on the link goes on.
// The link on a thread of its own, and on a pool of threads shared with other links.
class OwnOrPooled : public testing::TestWithParam<bool> {
 protected:
  std::shared_ptr<PollWorkers> Workers() {
    return GetParam() ? std::make_shared<PollWorkers>() : nullptr;
  }
};

INSTANTIATE_TEST_SUITE_P(PollLink, OwnOrPooled, testing::Bool(),
                         [](const auto& info) { return info.param ? "Pooled" : "OwnThread"; });

TEST_P(OwnOrPooled, CycleLimitEndsOneJob) {
  LibmodbusTcpServer tcp([](modbus_mapping_t* map) { map->tab_registers[0] = 5; });
  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = tcp.port();
  PollLink link(s, {}, {}, Workers());
  ASSERT_TRUE(link.Open());
  std::mutex m;
  std::map<int32_t, int> delivered;
  std::set<int32_t> finished;
  for (const int32_t id : {1, 2}) {
    PollLink::Job job;
    job.structureId = id;
    job.details = {Holding("A", 0)};
    job.intervalMs = 20;
    job.cycles = id == 1 ? 3 : 0;
    job.sink = [&, id](const std::vector<Modbus::PollingResult>&) {
      std::lock_guard lock(m);
      ++delivered[id];
    };
    job.finished = [&](int32_t done) {
      std::lock_guard lock(m);
      finished.insert(done);
    };
    ASSERT_TRUE(link.Add(std::move(job)));
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(m);
        return delivered[2] >= 10;
      },
      seconds(10)));
  EXPECT_FALSE(link.Has(1));
  EXPECT_TRUE(link.Has(2));
  link.Remove(2);
  std::lock_guard lock(m);
  EXPECT_EQ(delivered[1], 3);
  EXPECT_EQ(finished, std::set<int32_t>{1});
}

// What a link opened with one set of settings does not give another user: the serial line as it
// is opened (parity and stop bits as the line takes them), the time-out as it takes effect, the
// retries; a TCP link has no line.
TEST(LinkSettingsDifference, NamesWhatTheLinkDoesNotHonour) {
  const auto serial = [](uint32_t baud, char parity, uint8_t stopBits) {
    ConnectionSettings s;
    s.transport = ConnectionSettings::Transport::Rtu;
    s.serialPort = "/dev/ttyUSB0";
    s.baudRate = baud;
    s.parity = parity;
    s.stopBits = stopBits;
    return s;
  };
  ConnectionSettings tcp;
  ConnectionSettings tcpSlow = tcp;
  tcpSlow.responseTimeoutMs = 5000;
  tcpSlow.retries = 2;
  ConnectionSettings tcpOtherLine = tcp;
  tcpOtherLine.baudRate = 19200;
  ConnectionSettings serialDefault = serial(9600, 'N', 1);
  ConnectionSettings serialExplicit = serialDefault;
  serialExplicit.responseTimeoutMs = 1000;  // the serial default, given
  ConnectionSettings serialSlow = serial(19200, 'E', 2);
  serialSlow.responseTimeoutMs = 500;
  const struct Case {
    const char* name;
    ConnectionSettings held, wanted;
    bool english;
    std::string difference;
  } cases[] = {
      {"the same", serialDefault, serialDefault, true, ""},
      {"unknown parity and stop bits are N and 1", serial(9600, 'X', 3), serialDefault, true, ""},
      {"a default time-out and the same given", serialDefault, serialExplicit, true, ""},
      {"baud rate", serial(9600, 'N', 1), serial(19200, 'N', 1), true,
       "line 9600 8N1 instead of 19200 8N1"},
      {"everything", serialDefault, serialSlow, true,
       "line 9600 8N1 instead of 19200 8E2, time-out 1000 ms instead of 500 ms"},
      {"German", serialDefault, serialSlow, false,
       "Leitung 9600 8N1 statt 19200 8E2, Timeout 1000 ms statt 500 ms"},
      {"a TCP link has no line", tcp, tcpOtherLine, true, ""},
      {"TCP time-out and retries", tcp, tcpSlow, true,
       "time-out 3000 ms instead of 5000 ms, retries 0 instead of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageGuard language(c.english);
    EXPECT_EQ(LinkSettingsDifference(c.held, c.wanted), c.difference);
  }
}

// Structures on one port at other settings: the second is told that the first one's line
// holds, in the log and to the caller; nothing is said on a link of its own. A structure
// polling alone that is started again at another baud rate gets its link opened afresh. The
// panel taking over a polled port is told whose settings the polls get now.
TEST(PollLink, ALinkSharedAtOtherSettingsSaysWhoseHold) {
  English english;
  SocatPair line;
  ASSERT_TRUE(line.ok());
  Polls p;
  const int32_t first = p.Add(Serial("U1", line.a, 1, 100, {Holding("A", 0)}));
  const int32_t second = p.Add(Serial("U2", line.a, 2, 100, {Holding("A", 0)}));
  const auto setBaud = [&](int32_t id, uint32_t baud) {
    Modbus::ModbusStructure s = *p.store.FindStructure(id);
    s.baudRate = baud;
    p.store.UpdateStructure(s);
  };
  const auto start = [&](int32_t id, std::string& notice) {
    const auto plan = p.poll.PlanFor(id, "1000");
    return plan ? p.poll.StartPlannedPoll(*plan, &notice) : StructPollStart::NoStructureWithDetails;
  };
  std::string notice = "stale";
  ASSERT_EQ(start(first, notice), StructPollStart::Started);
  EXPECT_EQ(notice, "");
  setBaud(first, 19200);
  ASSERT_EQ(start(first, notice), StructPollStart::Started);
  EXPECT_EQ(notice, "");
  ASSERT_EQ(p.links.Links().size(), 1u);
  EXPECT_EQ(p.links.Links().front()->settings().baudRate, 19200u);

  ASSERT_EQ(start(second, notice), StructPollStart::Started);
  const std::string said = "Structure \"U2\" shares " + line.a +
                           " with a poll that opened it first and is polled with its settings: "
                           "line 19200 8N1 instead of 38400 8N1.";
  EXPECT_EQ(notice, said);
  EXPECT_EQ(p.log.Count("[Poll] " + said), 1u);
  // With another structure on it, a start at other settings no longer reopens the line.
  setBaud(first, 9600);
  ASSERT_EQ(start(first, notice), StructPollStart::Started);
  EXPECT_NE(notice.find("line 19200 8N1 instead of 9600 8N1."), std::string::npos) << notice;
  ASSERT_EQ(p.links.Links().size(), 1u);
  EXPECT_EQ(p.links.Links().front()->JobCount(), 2u);

  ModbusConnection panel;
  p.links.SetPanelConnection(&panel);
  ConnectionSettings held = StructureConnection(*p.store.FindStructure(second));
  held.baudRate = 115200;
  EXPECT_EQ(p.links.PanelConnecting(held), "line 115200 8N1 instead of 19200 8N1");
  ASSERT_TRUE(panel.Connect(held));
  p.poll.StopStructure(second);
  ASSERT_EQ(start(second, notice), StructPollStart::Started);
  EXPECT_NE(notice.find("shares " + line.a +
                        " with the connection panel and is polled with its "
                        "settings: line 115200 8N1 instead of 38400 8N1."),
            std::string::npos)
      << notice;
  p.poll.StopStructPoll();
  panel.Disconnect();
  p.links.PanelDisconnected();
}

// A job taken off with Detach while its read waits on the device: the call returns at once,
// the cycle in flight is dropped, and the other job and the connection go on. A request runs
// between two cycles over the link's connection.
TEST_P(OwnOrPooled, DetachDoesNotWaitForACycleInFlightAndRequestsRunBetweenCycles) {
  LibmodbusTcpServer tcp([](modbus_mapping_t* map) { map->tab_registers[0] = 5; });
  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = tcp.port();
  PollLink link(s, {}, {}, Workers());
  ASSERT_TRUE(link.Open());
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::map<int32_t, int> delivered;
  for (const int32_t id : {1, 2}) {
    PollLink::Job job;
    job.structureId = id;
    job.details = {Holding("A", 0)};
    job.intervalMs = 20;
    job.read = [&, id](ModbusConnection& c, const Modbus::ModbusDetail&,
                       std::vector<uint16_t>& registers) {
      if (id == 1) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
      return c.Read(Modbus::FunctionCode::ReadHoldingRegisters, 1, 0, 1, registers);
    };
    job.startsRequest = [](const Modbus::ModbusDetail&) { return true; };
    job.sink = [&, id](const std::vector<Modbus::PollingResult>&) {
      std::lock_guard lock(m);
      ++delivered[id];
    };
    ASSERT_TRUE(link.Add(std::move(job)));
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, seconds(10), [&] { return entered; }));
  }
  auto detach = std::async(std::launch::async, [&] { link.Detach(1); });
  const bool returned = detach.wait_for(seconds(10)) == std::future_status::ready;
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  detach.wait();
  ASSERT_TRUE(returned) << "Detach waited for the read in flight";
  EXPECT_FALSE(link.Has(1));

  int before = 0;
  {
    std::lock_guard lock(m);
    before = delivered[2];
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(m);
        return delivered[2] >= before + 5;
      },
      seconds(10)));
  EXPECT_EQ(delivered[1], 0);  // its one cycle was in flight and dropped
  EXPECT_TRUE(link.ownConnection().IsConnected());

  EXPECT_TRUE(link.Request([](ModbusConnection& c) {
    return c.Write(Modbus::FunctionCode::WriteSingleRegister, 1, 0, {77});
  }));
  std::vector<uint16_t> back;
  EXPECT_TRUE(link.Request([&back](ModbusConnection& c) {
    return c.Read(Modbus::FunctionCode::ReadHoldingRegisters, 1, 0, 1, back);
  }));
  EXPECT_EQ(back, std::vector<uint16_t>{77});
  link.Remove(2);
  std::lock_guard lock(m);
  EXPECT_EQ(delivered[1], 0);
}

// A job given an origin runs its first cycle at once (or at the origin, when that is still to
// come) and the later ones on origin + k * interval, wherever it was added; without one, the
// grid starts when it is added.
TEST(PollLink, AnOriginPutsTheCyclesOnItsGrid) {
  struct Case {
    int64_t addedAtMs;
    int64_t originMs;  // 0: none
    std::vector<int64_t> readsAtMs;
  };
  const std::vector<Case> cases = {
      {1030, 1000, {1030, 1100, 1200}},
      {1030, 0, {1030, 1130, 1230}},
      {1030, 1050, {1050, 1150, 1250}},
      {1270, 1000, {1270, 1300, 1400}},
  };
  for (const Case& c : cases) {
    FakeTime time;
    time.nowMs = c.addedAtMs;
    PollLink link(ConnectionSettings(), time.Clock(), time.Sleep());
    std::mutex m;
    std::vector<int64_t> reads;
    std::atomic<bool> done{false};
    PollLink::Job job;
    job.structureId = 1;
    job.details = {Holding("A", 0)};
    job.intervalMs = 100;
    job.cycles = 3;
    if (c.originMs) job.origin = std::chrono::steady_clock::time_point(milliseconds(c.originMs));
    job.read = [&](ModbusConnection&, const Modbus::ModbusDetail&, std::vector<uint16_t>& r) {
      std::lock_guard lock(m);
      reads.push_back(time.nowMs.load());
      r = {1};
      return true;
    };
    job.startsRequest = [](const Modbus::ModbusDetail&) { return true; };
    job.finished = [&](int32_t) { done = true; };
    ASSERT_TRUE(link.Add(std::move(job)));
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, seconds(10)));
    std::lock_guard lock(m);
    EXPECT_EQ(reads, c.readsAtMs) << "added at " << c.addedAtMs << ", origin " << c.originMs;
  }
}

// Endpoints for the pool's tests: each link a device of its own.
ConnectionSettings Loopback(uint16_t port, int timeoutMs = 1000) {
  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = port;
  s.responseTimeoutMs = timeoutMs;
  s.retries = 0;
  return s;
}

// Cycles delivered per structure, those that read a value.
struct Deliveries {
  std::mutex m;
  std::map<int32_t, int> count;
  PollLink::Job Job(int32_t id, uint32_t intervalMs, std::chrono::steady_clock::time_point origin) {
    PollLink::Job job;
    job.structureId = id;
    job.details = {Holding("A", 0)};
    job.intervalMs = intervalMs;
    job.origin = origin;
    job.sink = [this, id](const std::vector<Modbus::PollingResult>& results) {
      std::lock_guard lock(m);
      if (!results.empty() && results[0].ok) ++count[id];
    };
    return job;
  }
  int Of(int32_t id) {
    std::lock_guard lock(m);
    return count[id];
  }
};

// Links due together are read one after another by one worker of the pool, not by a thread
// each; every one of them gets all its cycles.
TEST(PollWorkers, LinksDueTogetherShareOneWorker) {
  constexpr int kLinks = 12;
  // A slack far above any stall of a loaded machine: a second worker would only join for it.
  auto workers = std::make_shared<PollWorkers>(seconds(2));
  std::vector<std::unique_ptr<LibmodbusTcpServer>> devices;
  std::vector<std::unique_ptr<PollLink>> links;
  Deliveries d;
  const auto origin = std::chrono::steady_clock::now();
  for (int i = 0; i < kLinks; ++i) {
    devices.push_back(std::make_unique<LibmodbusTcpServer>(
        [i](modbus_mapping_t* map) { map->tab_registers[0] = static_cast<uint16_t>(i); }));
    links.push_back(std::make_unique<PollLink>(Loopback(devices.back()->port()),
                                               PollEngine::Clock{}, PollEngine::Sleep{}, workers));
    ASSERT_TRUE(links.back()->Open());
    ASSERT_TRUE(links.back()->Add(d.Job(i + 1, 100, origin)));
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int i = 0; i < kLinks; ++i) {
          if (d.Of(i + 1) < 5) return false;
        }
        return true;
      },
      seconds(20)));
  // One reading, one watching the clock.
  EXPECT_LE(workers->Threads(), 2u);
}

// A device that takes a request and never answers holds one worker for its time-out; the watcher
// takes the links due meanwhile, so they keep their interval. Removing the silent device's job
// ends its read at once, and the worker it held retires once it has been idle a while.
TEST(PollWorkers, ASilentDeviceDoesNotHoldUpTheOthers) {
  auto workers = std::make_shared<PollWorkers>(milliseconds(50), milliseconds(300));
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  LibmodbusTcpServer a([](modbus_mapping_t* map) { map->tab_registers[0] = 1; });
  LibmodbusTcpServer b([](modbus_mapping_t* map) { map->tab_registers[0] = 2; });
  Deliveries d;
  const auto origin = std::chrono::steady_clock::now();
  PollLink quiet(Loopback(silent.port(), 4000), {}, {}, workers);
  PollLink linkA(Loopback(a.port()), {}, {}, workers);
  PollLink linkB(Loopback(b.port()), {}, {}, workers);
  for (PollLink* link : {&quiet, &linkA, &linkB}) ASSERT_TRUE(link->Open());
  ASSERT_TRUE(quiet.Add(d.Job(1, 50, origin)));
  ASSERT_TRUE(WaitUntil([&] { return silent.requests() >= 1; }, seconds(10)));
  ASSERT_TRUE(linkA.Add(d.Job(2, 50, origin)));
  ASSERT_TRUE(linkB.Add(d.Job(3, 50, origin)));
  // 20 cycles of 50 ms each while the silent device's one read waits its 4 s.
  EXPECT_TRUE(WaitUntil([&] { return d.Of(2) >= 20 && d.Of(3) >= 20; }, seconds(3)))
      << d.Of(2) << " and " << d.Of(3) << " cycles";
  EXPECT_EQ(d.Of(1), 0);
  EXPECT_EQ(silent.requests(), 1);
  // One held by the silent device, one reading, one watching.
  EXPECT_GE(workers->Threads(), 3u);
  const auto removing = std::chrono::steady_clock::now();
  quiet.Remove(1);
  EXPECT_LT(std::chrono::steady_clock::now() - removing, seconds(2));
  EXPECT_TRUE(WaitUntil([&] { return workers->Threads() <= 2; }, seconds(10)))
      << workers->Threads() << " workers";
  const int before = d.Of(2);
  EXPECT_TRUE(WaitUntil([&] { return d.Of(2) >= before + 5; }, seconds(5)));
}

}  // namespace
