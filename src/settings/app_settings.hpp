#pragma once

#include <cstdint>
#include <string>

class SettingsStorage;

// The user's preferences. `language` takes effect from the next start, the communication values
// from the next Connect; the theme and the MQTT bridge are stored and edited, nothing else reads
// them. Texts are UTF-8.
struct AppSettings {
  int32_t theme_mode = 0;  // 0 System, 1 Light, 2 Dark; other values are kept as read
  int32_t language = 0;    // 0 German, any other value English
  bool mqtt_enabled = false;
  std::string mqtt_broker = "tcp://test.mosquitto.org";
  int32_t mqtt_port = 1883;
  std::string mqtt_topic_prefix = "modbus";
  std::string mqtt_client_id = "Tessivo";
  std::string mqtt_username;
  std::string mqtt_password;  // stored protected, never as readable text
  int32_t mqtt_qos = 0;
  // Communication. Files written before these existed read the defaults.
  int32_t response_timeout_ms = 3000;  // TCP and RTU over TCP
  int32_t serial_timeout_ms = 1000;    // RTU on a serial line
  int32_t retries = 0;
  int32_t client_idle_s = 60;  // the TCP slave drops a master silent for this long
  bool line_echo = false;      // the serial line echoes what is sent
  // Register tab: 0 protocol addresses (0-based), 1 one-based, 2 Modicon; other values read as 0.
  int32_t address_notation = 0;
  // The simulation file last saved or loaded on the Slave tab; loaded again at start.
  std::string last_simulation;

  bool operator==(const AppSettings&) const = default;
};

// Fills settings from the storage. A missing key leaves every field as it is (the defaults at
// start); a missing or unreadable value takes its default. Numbers are kept as read, without a
// range check.
void LoadSettings(SettingsStorage& storage, AppSettings& settings);

// Writes every value, in their order. Stops at the first value that cannot be written;
// false then, or when the key cannot be opened or stored.
bool SaveSettings(SettingsStorage& storage, const AppSettings& settings);

// Fixes the process-wide language flag from the loaded settings: English when `language` is
// nonzero. Called once at start, right after LoadSettings and before any thread exists.
void SetLanguageFlag(const AppSettings& settings);
