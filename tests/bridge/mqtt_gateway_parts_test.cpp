// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's pure parts: the set topic's payload and its answer, Home Assistant's configs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/language_guard.hpp"
#include "wiring/mqtt_discovery.hpp"
#include "wiring/mqtt_set.hpp"

namespace {

using Modbus::DataType;
using nlohmann::json;

// The value comes back as text, not as a parsed number: 1e2 keeps its spelling, and " -3\n" loses
// only the white space around it. Text inside the JSON form is trimmed the same way, so " 7 "
// gives 7.
TEST(MqttSet, PayloadsGiveTheValueText) {
  const struct {
    const char* name;
    const char* payload;
    bool ok;
    const char* value;  // or a part of the error
  } cases[] = {
      {"plain number", "21.5", true, "21.5"},
      {"plain with a line end", " -3\n", true, "-3"},
      {"plain boolean", "true", true, "true"},
      {"json number as written", "{\"value\": 1e2}", true, "1e2"},
      {"json boolean", "{\"value\": false}", true, "false"},
      {"json text", "{\"value\": \" 7 \"}", true, "7"},
      {"json without value", "{\"v\": 1}", false, "no \"value\""},
      {"json value null", "{\"value\": null}", false, "must be a number"},
      {"broken json", "{\"value\": ", false, "not JSON"},
      {"empty", "  ", false, "empty message"},
  };
  // The error parts in the table are English, so the guard has to stand before the first call and
  // live as long as the loop.
  LanguageGuard english(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    std::string error;
    // A wrong outcome ends the test here, because the branch below would otherwise look at the
    // wrong one of the two output strings.
    ASSERT_EQ(SetPayloadValue(c.payload, value, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      // A part of the text is enough, so the rest of the message can be reworded without touching
      // the table.
      EXPECT_NE(error.find(c.value), std::string::npos) << error;
    }
  }
}

// On success the second argument is dropped: the answer has no error member at all.
TEST(MqttSet, ResultsAreJson) {
  EXPECT_EQ(SetResultJson(true, "ignored"), "{\"ok\":true}");
  // The message holds double quotes of its own. Parsing the answer and comparing the text shows
  // that they were escaped; pasted in raw, they would end the JSON string early.
  const json refused = json::parse(SetResultJson(false, "exception 2 (illegal \"data\" address)"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "exception 2 (illegal \"data\" address)");
}

// Sets just what these tests vary; address, scale and limits stay at the defaults of ModbusDetail.
Modbus::ModbusDetail D(const char* name, DataType type, uint8_t fc, const char* unit = "",
                       bool writable = false) {
  Modbus::ModbusDetail d;
  d.name = name;
  d.dataType = type;
  d.functionCode = fc;
  d.unit = unit;
  d.mqttWritable = writable;
  return d;
}

// The configs come in the order of the details. Eight details give seven configs, as the second
// Temp would get the id of the first. A detail added here needs its row at the same place in
// expected, and the indexes 1, 4 and 5 further down must move with it.
TEST(MqttDiscovery, ComponentsClassesAndTopics) {
  Modbus::ModbusStructure s;
  // The name has a space and a slash, since the two kinds of topic treat them differently:
  // discovery ids turn both into underscores (Pump_1_a), while the gateway's own topics replace
  // only the slash (Pump 1_a).
  s.name = "Pump 1/a";
  s.description = "Feed pump";
  auto scaled = D("Set point", DataType::INT16, 3, "°C", true);
  scaled.scale = -0.1;
  scaled.offset = 5;
  s.details = {D("Temp", DataType::FLOAT32, 4, "°C"),
               D("Energy", DataType::UINT32, 3, "kWh"),
               D("Level", DataType::UINT16, 3, "%"),
               D("Alarm", DataType::BOOLEAN, 2, "", true),  // FC 2: never a switch
               D("Run", DataType::BOOLEAN, 1, "", true),
               scaled,
               D("Input", DataType::UINT16, 4, "V", true),  // FC 4: a sensor
               D("Temp", DataType::UINT16, 3)};             // same level as the first: skipped
  DiscoveryContext context{"modbus/gw", "gw", true, true};
  const auto configs = DiscoveryConfigs(context, s);
  // Has to stop the test on a mismatch: the loop runs to configs.size() and would read past the
  // seven rows of expected.
  ASSERT_EQ(configs.size(), 7u);
  const struct {
    const char* topic;
    const char* deviceClass;  // "" none
    bool command;
  } expected[] = {
      {"homeassistant/sensor/gw/Pump_1_a_Temp/config", "temperature", false},
      {"homeassistant/sensor/gw/Pump_1_a_Energy/config", "energy", false},
      {"homeassistant/sensor/gw/Pump_1_a_Level/config", "", false},
      {"homeassistant/binary_sensor/gw/Pump_1_a_Alarm/config", "", false},
      {"homeassistant/switch/gw/Pump_1_a_Run/config", "", true},
      {"homeassistant/number/gw/Pump_1_a_Set_point/config", "temperature", true},
      {"homeassistant/sensor/gw/Pump_1_a_Input/config", "voltage", false},
  };
  for (size_t i = 0; i < configs.size(); ++i) {
    SCOPED_TRACE(expected[i].topic);
    EXPECT_EQ(configs[i].topic, expected[i].topic);
    const json c = json::parse(configs[i].payload);
    // A missing device_class reads as "", the table's mark for none.
    EXPECT_EQ(c.value("device_class", ""), expected[i].deviceClass);
    EXPECT_EQ(c.contains("command_topic"), expected[i].command);
    // Two topics, joined by "all": Home Assistant shows the value as available only while both the
    // gateway and this one structure are online.
    EXPECT_EQ(c["availability"][0]["topic"], "modbus/gw/status");
    EXPECT_EQ(c["availability"][1]["topic"], "modbus/gw/Pump 1_a/availability");
    EXPECT_EQ(c["availability_mode"], "all");
    EXPECT_EQ(c["device"]["identifiers"][0], "gw_Pump_1_a");
    EXPECT_EQ(c["device"]["model"], "Feed pump");
  }
  const json energy = json::parse(configs[1].payload);
  EXPECT_EQ(energy["state_class"], "total_increasing");
  EXPECT_EQ(energy["unit_of_measurement"], "kWh");
  EXPECT_EQ(energy["state_topic"], "modbus/gw/Pump 1_a/Energy");
  const json run = json::parse(configs[4].payload);
  EXPECT_EQ(run["command_topic"], "modbus/gw/Pump 1_a/Run/set");
  EXPECT_EQ(run["payload_on"], "true");
  EXPECT_EQ(run["state_off"], "false");
  // A negative scale turns the range round: raw -32768..32767 is 3281.8 down to -3271.7.
  const json number = json::parse(configs[5].payload);
  EXPECT_NEAR(number["min"].get<double>(), -3271.7, 1e-9);
  EXPECT_NEAR(number["max"].get<double>(), 3281.8, 1e-9);
  // The step is one raw count in scaled units, without the scale's sign: 0.1 for -0.1.
  EXPECT_NEAR(number["step"].get<double>(), 0.1, 1e-12);
}

// Both details are marked writable, yet with the flags off the BOOLEAN becomes a binary_sensor
// instead of a switch and the number a plain sensor.
TEST(MqttDiscovery, WritesOffOrNoPerValueTopics) {
  Modbus::ModbusStructure s;
  s.name = "S";
  s.details = {D("Run", DataType::BOOLEAN, 1, "", true),
               D("\"q\"", DataType::UINT16, 3, "W", true)};
  DiscoveryContext context{"b", "n", false, false};
  const auto configs = DiscoveryConfigs(context, s);
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].topic, "homeassistant/binary_sensor/n/S_Run/config");
  // Each quote becomes an underscore, so S, the joining underscore and _q_ make S__q_.
  EXPECT_EQ(configs[1].topic, "homeassistant/sensor/n/S__q_/config");
  const json q = json::parse(configs[1].payload);
  EXPECT_FALSE(q.contains("command_topic"));
  EXPECT_EQ(q["state_topic"], "b/S/data");
  // Without a topic per value, the state is picked out of the structure's data message. The quotes
  // of the name must be escaped inside the template: without the C++ escapes the key reads
  // "\"q\"".
  EXPECT_EQ(q["value_template"], "{{ value_json.values[\"\\\"q\\\"\"] }}");
}

// Replacement goes byte by byte: the space and the two UTF-8 bytes of ä give three underscores. An
// empty name still gives a usable topic part. Units must match exactly, so mV gets no class
// although V does.
TEST(MqttDiscovery, Ids) {
  EXPECT_EQ(DiscoveryId("Pumpe ä-1_x"), "Pumpe___-1_x");
  EXPECT_EQ(DiscoveryId(""), "_");
  EXPECT_EQ(DeviceClassOfUnit("bar"), "pressure");
  EXPECT_EQ(DeviceClassOfUnit("%"), "");
  EXPECT_EQ(DeviceClassOfUnit("mV"), "");
}

}  // namespace
