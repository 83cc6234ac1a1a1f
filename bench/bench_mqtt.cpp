// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT bridge, measured against polling without it in the same run.
//
//   bench_mqtt   a structure of 100 details polled back to back (the engine's fastest rate)
//                from a libmodbus server on loopback, with the bridge publishing every cycle
//                (data, per-value topics, availability) to a private mosquitto, against the same
//                poll with the bridge off. Reports the messages per second the broker took
//                (acknowledged at QoS 1, written at QoS 0) and the time per poll cycle with and
//                without the bridge, as their ratio. Then the client's own ceiling: 20,000
//                cycle-sized messages queued at once.
//
// Placement comes from outside: `taskset -c 2` puts every thread and the broker on one CPU,
// `taskset -c 2,3` gives them two. Each figure is the median of alternating rounds.
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bridge/mosquitto_peer.hpp"
#include "monitoring/structure_poll.hpp"
#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"
#include "wiring/core_context.hpp"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kDetails = 100;
constexpr int kCyclesPerRound = 100;
constexpr int kRounds = 9;

std::vector<Modbus::ModbusDetail> Details() {
  std::vector<Modbus::ModbusDetail> details;
  for (int i = 0; i < kDetails; ++i) {
    Modbus::ModbusDetail d;
    d.name = "Point " + std::to_string(i);
    d.unit = i % 2 ? "°C" : "";
    d.registerAddress = static_cast<uint16_t>(i * 2);
    d.dataType = i % 2 ? Modbus::DataType::FLOAT32 : Modbus::DataType::UINT16;
    d.scale = i % 2 ? 1.0 : 0.1;
    details.push_back(d);
  }
  return details;
}

struct Round {
  double secondsPerCycle = 0;
  double messagesPerSecond = 0;
};

// The bench's own polling connection and cycle loop, outside the context's structure polls.
ModbusConnection& BenchConnection() {
  static ModbusConnection connection;
  return connection;
}
PollEngine& BenchEngine() {
  static PollEngine engine;
  return engine;
}

// One round of kCyclesPerRound back-to-back cycles; with the bridge, the time until the broker
// has taken every message counts too.
Round RunRound(CoreContext& context, int32_t structureId, bool bridge, const std::string& url) {
  std::mutex m;
  std::condition_variable cv;
  int cycles = 0;
  PollEngine& engine = BenchEngine();
  engine.SetDetails(context.structures.FindStructure(structureId)->details);
  const uint8_t unit = 1;
  engine.SetReader([&](const Modbus::ModbusDetail& d, std::vector<uint16_t>& regs) {
    return ReadDetail(BenchConnection(), unit, d, regs);
  });
  engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
    context.structurePoll.DeliverResults(structureId, results);
    std::lock_guard lock(m);
    if (++cycles >= kCyclesPerRound) cv.notify_one();
  });
  std::string error;
  if (bridge && !StartMqttBridge(context, structureId, url, error)) {
    if (error.empty()) error = mqtt::StatusText(context.mqttClient.CurrentStatus());
    std::fprintf(stderr, "bridge: %s\n", error.c_str());
    std::exit(1);
  }
  // Connected before timing starts: the connect is not part of a cycle.
  while (bridge && context.mqttClient.CurrentStatus().state != mqtt::State::Connected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint64_t deliveredBefore = context.mqttClient.Delivered();
  const auto t0 = Clock::now();
  engine.Start(0);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return cycles >= kCyclesPerRound; });
  }
  engine.Stop();
  const auto polled = Clock::now();
  Round round;
  round.secondsPerCycle = Seconds(polled - t0).count() / cycles;
  if (bridge) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (context.mqttClient.Buffered() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = Seconds(Clock::now() - t0).count();
    round.messagesPerSecond =
        static_cast<double>(context.mqttClient.Delivered() - deliveredBefore) / seconds;
    StopMqttBridge(context, 2000);
  }
  return round;
}

void Bench(int qos) {
  LibmodbusTcpServer server([](modbus_mapping_t* map) {
    for (int i = 0; i < 1000; ++i) map->tab_registers[i] = static_cast<uint16_t>(i * 7);
  });
  MosquittoBroker broker;
  TempDir dir;
  CoreContext context(dir / "modbus_structures.json");
  Modbus::ModbusStructure structure;
  structure.name = "Bench";
  structure.ip = "127.0.0.1";
  structure.port = server.port();
  structure.details = Details();
  context.structures.AddStructure(structure);
  context.settings.mqtt_client_id = "bench";
  InstallCoreCallbacks(context, {});
  context.settings.mqtt_qos = qos;
  ConnectionSettings connection;
  connection.ipAddress = "127.0.0.1";
  connection.port = server.port();
  if (!BenchConnection().Connect(connection)) {
    std::fprintf(stderr, "no Modbus connection\n");
    std::exit(1);
  }
  const std::string url = "tcp://127.0.0.1:" + std::to_string(broker.port());
  std::vector<double> without, with, rate;
  RunRound(context, structure.id, true, url);  // warm-up of both paths
  RunRound(context, structure.id, false, url);
  for (int r = 0; r < kRounds; ++r) {
    without.push_back(RunRound(context, structure.id, false, url).secondsPerCycle);
    const Round bridged = RunRound(context, structure.id, true, url);
    with.push_back(bridged.secondsPerCycle);
    rate.push_back(bridged.messagesPerSecond);
  }
  BenchConnection().Disconnect();
  const double a = Median(without) * 1e6;
  const double b = Median(with) * 1e6;
  std::printf(
      "QoS %d, %d details, %d cycles x %d rounds: cycle without bridge %.0f us, with bridge "
      "%.0f us, added %.1f%%; broker took %.0f messages/s\n",
      qos, kDetails, kCyclesPerRound, kRounds, a, b, (b / a - 1.0) * 100.0, Median(rate));
}

// The client's own ceiling, for comparison: 20,000 cycle-sized messages queued at once, timed
// until the broker took the last.
void BenchClientAlone(int qos) {
  MosquittoBroker broker;
  mqtt::Client client;
  mqtt::ClientConfig config;
  config.host = "127.0.0.1";
  config.port = broker.port();
  config.clientId = "bench-alone";
  config.statusTopic = "bench/status";
  config.bufferLimit = 100000;
  client.Start(config);
  while (client.CurrentStatus().state != mqtt::State::Connected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  constexpr int kMessages = 20000;
  const std::string payload(2500, 'x');  // about one 100-detail cycle object
  const auto t0 = Clock::now();
  for (int i = 0; i < kMessages; ++i) client.Publish({"bench/data", payload, qos, false});
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (client.Delivered() < kMessages && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = Seconds(Clock::now() - t0).count();
  std::printf("QoS %d, client alone: %llu of %d messages of %zu bytes, %.0f messages/s\n", qos,
              static_cast<unsigned long long>(client.Delivered()), kMessages, payload.size(),
              static_cast<double>(client.Delivered()) / seconds);
  client.Stop();
}

}  // namespace

int main() {
  Bench(0);
  Bench(1);
  BenchClientAlone(0);
  BenchClientAlone(1);
  return 0;
}
