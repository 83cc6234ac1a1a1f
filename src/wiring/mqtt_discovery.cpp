// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/mqtt_discovery.hpp"

#include <set>
#include <utility>

#include "bridge/mqtt_topics.hpp"
#include "model/detail_function.hpp"
#include "model/typed_write.hpp"
#include "text/json_escape.hpp"
#include "text/numbers.hpp"

namespace {

using Modbus::DataType;

// The raw range of an integer type; floats get their own limits.
std::pair<double, double> RawRange(DataType type) {
  switch (type) {
    case DataType::BYTE:
      return {0, 255};
    case DataType::INT16:
      return {-32768, 32767};
    case DataType::UINT16:
      return {0, 65535};
    case DataType::INT32:
      return {-2147483648.0, 2147483647.0};
    case DataType::UINT32:
      return {0, 4294967295.0};
    case DataType::INT64:
      return {-9223372036854775808.0, 9223372036854775807.0};
    case DataType::UINT64:
      return {0, 18446744073709551615.0};
    case DataType::FLOAT32:
      return {-3.4028234663852886e38, 3.4028234663852886e38};
    // FLOAT64 and any type not listed get the full range of a double.
    default:
      return {-1.7976931348623157e308, 1.7976931348623157e308};
  }
}

// Starts with a comma, so the object must already have a member; the payload opens with "name" for
// this reason. The key is written unescaped and must be a plain literal, while the value is
// escaped.
void Text(std::string& out, const char* key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, value);
}

void Number(std::string& out, const char* key, double value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendShortest(out, value);
}

// Every condition has to hold, otherwise the detail is offered as read-only: writes are on, the
// detail allows them, a write function exists for it, and its type can be written. Booleans skip
// the type check because IsTypedWritable is asked only about the others.
bool Writable(const DiscoveryContext& context, const Modbus::ModbusDetail& detail) {
  return context.writes && detail.mqttWritable && TypedWriteFunction(detail, false).has_value() &&
         (detail.dataType == DataType::BOOLEAN || IsTypedWritable(detail.dataType));
}

}  // namespace

// Works byte by byte, so "Pump 1" becomes "Pump_1" and a degree sign, two bytes in UTF-8, becomes
// two underscores. Different names can end up with the same id. An empty name gives "_", so an id
// is never empty.
std::string DiscoveryId(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    out += plain ? c : '_';
  }
  return out.empty() ? "_" : out;
}

// The unit must match exactly, including case: "V" is a voltage, but "mV" gets no class.
std::string DeviceClassOfUnit(std::string_view unit) {
  static const std::pair<std::string_view, const char*> kClasses[] = {
      {"°C", "temperature"}, {"V", "voltage"},  {"A", "current"},
      {"W", "power"},        {"kWh", "energy"}, {"bar", "pressure"},
  };
  for (const auto& [u, deviceClass] : kClasses) {
    if (unit == u) return deviceClass;
  }
  return {};
}

// Produces one topic and payload per detail. The device and availability parts are the same for
// the whole structure, so they are built once, each with a leading comma, and appended to every
// payload before its closing brace. If TopicLevel leaves the names alone, node "n1", structure
// "Pump 1" and a read-only number "Temp" give homeassistant/sensor/n1/Pump_1_Temp/config.
std::vector<DiscoveryConfig> DiscoveryConfigs(const DiscoveryContext& context,
                                              const Modbus::ModbusStructure& structure) {
  std::vector<DiscoveryConfig> out;
  const std::string structureLevel = mqtt::TopicLevel(structure.name);
  const std::string structureTopic = context.base + "/" + structureLevel;
  std::string device = ",\"device\":{\"identifiers\":[";
  AppendJsonString(device, context.node + "_" + DiscoveryId(structureLevel));
  device += "],\"name\":";
  AppendJsonString(device, structure.name);
  device += ",\"manufacturer\":\"Tessivo\",\"model\":";
  AppendJsonString(device, structure.description.empty() ? "Modbus" : structure.description);
  device += "}";
  std::string availability = ",\"availability\":[{\"topic\":";
  AppendJsonString(availability, context.base + "/status");
  availability += "},{\"topic\":";
  AppendJsonString(availability, structureTopic + "/availability");
  // With mode "all" an entity is available only while both topics say so: the bridge's status and
  // the structure's own availability.
  availability += "}],\"availability_mode\":\"all\"";

  std::set<std::string> seen;
  for (const Modbus::ModbusDetail& d : structure.details) {
    const std::string level = mqtt::TopicLevel(d.name);
    const std::string object = DiscoveryId(structureLevel) + "_" + DiscoveryId(level);
    // Details whose names reduce to the same id, such as "Temp 1" and "Temp_1", would share a
    // topic and unique_id. The first one wins and the later ones get no config.
    if (!seen.insert(object).second) continue;
    const bool boolean = d.dataType == DataType::BOOLEAN;
    const bool writable = Writable(context, d);
    const char* component =
        boolean ? (writable ? "switch" : "binary_sensor") : (writable ? "number" : "sensor");
    std::string payload = "{\"name\":";
    AppendJsonString(payload, d.name);
    Text(payload, "unique_id", context.node + "_" + object);
    Text(payload, "object_id", context.node + "_" + object);
    if (context.perValue) {
      Text(payload, "state_topic", structureTopic + "/" + level);
    } else {
      Text(payload, "state_topic", structureTopic + "/data");
      std::string name;
      // Quoting the name as JSON makes it a string literal inside the template, so spaces and
      // quotes in it do no harm. Text then escapes the whole template once more for the payload.
      AppendJsonString(name, d.name);
      Text(payload, "value_template", "{{ value_json.values[" + name + "] }}");
    }
    if (boolean) {
      // The key depends on the component: a binary_sensor reads its state through payload_on and
      // payload_off, while a switch uses those for the commands it sends and state_on and
      // state_off for what it reads.
      Text(payload, writable ? "state_on" : "payload_on", "true");
      Text(payload, writable ? "state_off" : "payload_off", "false");
    }
    if (writable) {
      Text(payload, "command_topic", structureTopic + "/" + level + "/set");
      if (boolean) {
        Text(payload, "payload_on", "true");
        Text(payload, "payload_off", "false");
      } else {
        // A scale of 0 is taken as 1; otherwise both limits would shrink to the offset and an
        // integer's step would be 0.
        const double scale = d.scale == 0.0 ? 1.0 : d.scale;
        const auto [lo, hi] = RawRange(d.dataType);
        double min = lo * scale + d.offset;
        double max = hi * scale + d.offset;
        // A negative scale turns the range round. INT16 with scale -0.1 and offset 0 first gives
        // 3276.8 and -3276.7, and swapped they run from -3276.7 to 3276.8.
        if (min > max) std::swap(min, max);
        Number(payload, "min", min);
        Number(payload, "max", max);
        const bool integer = d.dataType != DataType::FLOAT32 && d.dataType != DataType::FLOAT64;
        // For integers one step is one raw count in engineering units, so scale -0.1 gives 0.1.
        // Floats have no such count and use a fixed 0.001.
        Number(payload, "step", integer ? (scale < 0 ? -scale : scale) : 0.001);
        Text(payload, "mode", "box");
      }
    }
    if (!boolean && !d.unit.empty()) Text(payload, "unit_of_measurement", d.unit);
    if (!boolean) {
      if (const std::string deviceClass = DeviceClassOfUnit(d.unit); !deviceClass.empty()) {
        Text(payload, "device_class", deviceClass);
        // Only sensors carry a state_class. Energy is declared as a counter that rises, the other
        // classes as momentary measurements.
        if (!writable) {
          Text(payload, "state_class",
               deviceClass == "energy" ? "total_increasing" : "measurement");
        }
      }
    }
    payload += availability;
    payload += device;
    payload += '}';
    // The component is part of the topic, so a detail that becomes writable moves to another
    // config topic while its unique_id stays the same.
    out.push_back(
        {std::string("homeassistant/") + component + "/" + context.node + "/" + object + "/config",
         std::move(payload)});
  }
  return out;
}
