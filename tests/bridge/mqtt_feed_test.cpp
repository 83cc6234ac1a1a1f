// SPDX-License-Identifier: GPL-3.0-or-later
// The feed's timing and change rules with an injected clock, published through the real client
// to a private mosquitto.
#include <gtest/gtest.h>

#include <optional>

#include "bridge/mosquitto_peer.hpp"
#include "model/structure_store.hpp"
#include "wiring/mqtt_feed.hpp"

namespace {

Modbus::PollingResult Result(int32_t id, const std::string& name, int64_t value) {
  Modbus::PollingResult r;
  r.detailId = id;
  r.detailName = name;
  r.value = value;
  r.ok = true;
  r.registers = {static_cast<uint16_t>(value)};
  return r;
}

// A cycle as the structure poll hands it on: with the structure as the store has it now.
void Deliver(MqttFeed& feed, const StructureStore& store, int32_t structureId,
             const std::vector<Modbus::PollingResult>& results) {
  const std::optional<Modbus::ModbusStructure> structure = store.CopyStructure(structureId);
  PolledCycle cycle;
  cycle.structureId = structureId;
  cycle.results = &results;
  if (structure) {
    cycle.structure = &*structure;
    cycle.details = DetailsOfResults(*structure, results);
  }
  feed.OnCycle(cycle);
}

std::vector<std::string> Topic(const std::vector<std::string>& lines, const std::string& topic) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.compare(2, topic.size() + 1, topic + " ") == 0)
      out.push_back(line.substr(3 + topic.size()));
  }
  return out;
}

TEST(MqttFeed, ValuesOnChangeAndEverySixtySecondsMetaWhenTheStructureChanges) {
  MosquittoBroker broker;
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  Modbus::ModbusStructure s;
  s.name = "Rig";
  Modbus::ModbusDetail level;
  level.name = "Level";
  s.details = {level};
  store.AddStructure(s);
  const int32_t id = s.details[0].id;

  int64_t now = 1'000'000;
  mqtt::Client client;
  MqttFeed feed(store, client, [&] { return now; });
  Subscriber sub(broker, "t/#", 20);
  ASSERT_TRUE(sub.WaitReady(broker, 5000));
  mqtt::ClientConfig config;
  config.host = "127.0.0.1";
  config.port = broker.port();
  config.clientId = "feed-test";
  config.statusTopic = "t/status";
  feed.Begin({"t", 1, true}, s.id);
  ASSERT_TRUE(client.Start(config));
  // Connected first: meta data changed while away goes out once, in its newest form.
  ASSERT_TRUE(sub.WaitForLines("t/Rig/meta", 1, 5000));

  const struct {
    int64_t atMs;
    int64_t value;
  } steps[] = {{0, 5}, {1000, 5}, {30'000, 5}, {59'999, 5}, {60'000, 5}, {61'000, 6}, {62'000, 6}};
  const int64_t start = now;
  for (const auto& step : steps) {
    now = start + step.atMs;
    Deliver(feed, store, s.id, {Result(id, "Level", step.value)});
  }
  // A limit edited while the poll runs: the meta data goes out again at the next cycle.
  level = store.structures()[0].details[0];
  level.warnHigh = 50;
  store.UpdateDetail(s.id, level);
  Deliver(feed, store, s.id, {Result(id, "Level", 6)});
  // A whole cycle failed: offline; the next good one: online again.
  Modbus::PollingResult failed = Result(id, "Level", 0);
  failed.ok = false;
  Deliver(feed, store, s.id, {failed});
  Deliver(feed, store, s.id, {Result(id, "Level", 6)});
  feed.End();

  ASSERT_TRUE(sub.WaitForLines("t/Rig/availability offline", 2, 5000));
  client.Stop();
  sub.End();
  const auto lines = sub.Lines();
  EXPECT_EQ(Topic(lines, "t/Rig/Level"), (std::vector<std::string>{"5", "5", "6"}));
  EXPECT_EQ(Topic(lines, "t/Rig/data").size(), 10u);
  const auto meta = Topic(lines, "t/Rig/meta");
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_NE(meta[0].find("\"warnHigh\":0"), std::string::npos) << meta[0];
  EXPECT_NE(meta[1].find("\"warnHigh\":50"), std::string::npos) << meta[1];
  EXPECT_EQ(Topic(lines, "t/Rig/availability"),
            (std::vector<std::string>{"online", "offline", "online", "offline"}));
}

// Two structures polling at once: each publishes under its own topics, an alarm goes under the
// structure of its detail, and one structure's stop takes only that one offline.
TEST(MqttFeed, TwoStructuresEachUnderItsOwnTopics) {
  MosquittoBroker broker;
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  Modbus::ModbusDetail value;
  value.name = "V";
  Modbus::ModbusStructure pump;
  pump.name = "Pump";
  pump.details = {value};
  store.AddStructure(pump);
  Modbus::ModbusStructure tank = pump;
  tank.name = "Tank";
  store.AddStructure(tank);
  const int32_t pumpDetail = pump.details[0].id;
  const int32_t tankDetail = tank.details[0].id;

  mqtt::Client client;
  MqttFeed feed(store, client);
  Subscriber sub(broker, "t/#", 30);
  ASSERT_TRUE(sub.WaitReady(broker, 5000));
  mqtt::ClientConfig config;
  config.host = "127.0.0.1";
  config.port = broker.port();
  config.clientId = "feed-two";
  config.statusTopic = "t/status";
  feed.Begin({"t", 1, true}, pump.id);
  feed.Begin({"t", 1, true}, tank.id);
  ASSERT_TRUE(client.Start(config));
  ASSERT_TRUE(sub.WaitForLines("t/Pump/meta", 1, 5000));
  ASSERT_TRUE(sub.WaitForLines("t/Tank/meta", 1, 5000));
  Deliver(feed, store, pump.id, {Result(pumpDetail, "V", 1)});
  Deliver(feed, store, tank.id, {Result(tankDetail, "V", 2)});
  Modbus::AlarmEvent alarm;
  alarm.detailId = tankDetail;
  alarm.detailName = "V";
  alarm.type = Modbus::AlarmType::ThresholdAlarm;
  feed.OnAlarm(alarm);
  feed.End(pump.id);
  Deliver(feed, store, pump.id, {Result(pumpDetail, "V", 3)});  // stopped: not published
  Deliver(feed, store, tank.id, {Result(tankDetail, "V", 4)});
  ASSERT_TRUE(sub.WaitForLines("t/Tank/V 4", 1, 5000));
  feed.End();
  ASSERT_TRUE(sub.WaitForLines("t/Tank/availability offline", 1, 5000));
  client.Stop();
  sub.End();
  const auto lines = sub.Lines();
  EXPECT_EQ(Topic(lines, "t/Pump/V"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Topic(lines, "t/Tank/V"), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(Topic(lines, "t/Pump/availability"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(Topic(lines, "t/Tank/availability"), (std::vector<std::string>{"online", "offline"}));
  const auto alarms = Topic(lines, "t/alarm");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_NE(alarms[0].find("\"structure\":\"Tank\""), std::string::npos) << alarms[0];
}

}  // namespace
