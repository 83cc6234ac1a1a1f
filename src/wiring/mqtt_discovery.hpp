// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"

// Home Assistant's MQTT discovery for the gateway: one retained config per detail under
//   homeassistant/<component>/<node>/<object>/config
// with the component a sensor for numbers, a binary_sensor for BOOLEAN, and for details writable
// from MQTT (while writes are on) a number or a switch with the detail's set topic. Each config
// carries a device block per structure and two availability topics, the gateway's status and the
// structure's availability, both of which must be "online" (availability_mode all).

struct DiscoveryContext {
  std::string base;      // the gateway's topic, prefix/client id ("modbus/plant-gateway")
  std::string node;      // the node id, from the client id (DiscoveryId)
  bool writes = false;   // writes from MQTT are on
  bool perValue = true;  // per-value topics are published; else the data message is read
};

struct DiscoveryConfig {
  std::string topic;
  std::string payload;  // one JSON object
};

// The characters Home Assistant takes in a node or object id ([a-zA-Z0-9_-]); any other byte
// becomes "_". Empty gives "_".
std::string DiscoveryId(std::string_view name);

// The device class a unit tells: °C temperature, V voltage, A current, W power, kWh energy,
// bar pressure; empty where the unit says nothing certain ("%" is humidity, battery, moisture
// or a power factor alike, so it gets no class).
std::string DeviceClassOfUnit(std::string_view unit);

// The configs of every detail of the structure, in its order. Details of the same topic level
// (two names that differ only in a replaced character) share one config; the first one wins.
std::vector<DiscoveryConfig> DiscoveryConfigs(const DiscoveryContext& context,
                                              const Modbus::ModbusStructure& structure);
