// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SettingsStorage;

// The value of `language` that follows the system.
inline constexpr int32_t kLanguageSystem = 2;

// The user's preferences. `language` takes effect from the next start, the communication values
// from the next Connect, the MQTT values from the next start of the bridge; the theme is stored
// and edited, nothing else reads it. Texts are UTF-8.
struct AppSettings {
  int32_t theme_mode = 0;  // 0 System, 1 Light, 2 Dark; other values are kept as read
  // 0 German, 2 the system's language (what a fresh installation stores), any other value English
  int32_t language = kLanguageSystem;
  bool mqtt_enabled = false;
  std::string mqtt_broker = "tcp://localhost";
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
  int32_t client_idle_s = 60;    // the TCP slave drops a master silent for this long
  bool line_echo = false;        // the serial line echoes what is sent
  int32_t reconnect_max_s = 30;  // a poll's back-off after a lost link, from 1 s up to this
  // MQTT bridge, beyond the first eight values.
  bool mqtt_per_value_topics = true;     // one retained topic per detail besides the cycle
  std::string mqtt_ca_file;              // TLS: empty means the system's CA store
  int32_t mqtt_buffer_messages = 10000;  // kept while the broker is away; oldest dropped
  // tessivo-cli poll --fail-on mqtt: how long the first connection may take
  int32_t mqtt_connect_timeout_s = 30;
  std::string mqtt_client_suffix;  // 4 hex digits, made once, for the default client id
  // Register tab: 0 protocol addresses (0-based), 1 one-based, 2 Modicon; other values read as 0.
  int32_t address_notation = 0;
  // The window's placement and last tab, saved at exit (SaveWindowPlacement). A width or height
  // of 0 means none was saved: the window opens at its start size where the desktop puts it.
  int32_t window_x = 0;
  int32_t window_y = 0;
  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t last_tab = 0;
  // The simulation file last saved or loaded on the Slave tab; loaded again at start.
  std::string last_simulation;
  // Communication, added later; older files read the defaults.
  bool accept_other_unit = false;  // the master takes an answer from another unit id (gateways)
  int32_t request_complete_s = 5;  // the TCP slave drops a master whose request stays unfinished
  int32_t displace_idle_s = 10;    // when full, a newcomer displaces a master idle this long
  int32_t rtu_frame_gap_ms = 20;   // the RTU slave drops a partial frame after this silence
  // The TCP slave's listen address: a numeric address of this machine; empty listens on all.
  std::string slave_listen_address;
  // The workspace file open at exit, opened again at start; empty: none.
  std::string last_workspace;
  // Newest first: the workspaces opened or saved (File menu) and the places poll views
  // connected to ("tcp host:port", "rtu port baud 8N1"), offered in their address fields.
  std::vector<std::string> recent_workspaces;
  std::vector<std::string> recent_connections;
  // The panel's last TCP address and port, kept when a connect succeeds; empty: the defaults.
  std::string last_host;
  int32_t last_port = 0;
  // Modbus/TCP Security (TLS), master and slave: PEM files; the key's pass phrase protected
  // like the MQTT password. Older files read the defaults.
  std::string tls_ca_file;
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string tls_key_passphrase;  // stored protected, never as readable text
  bool tls_verify_host = true;     // master: the slave's certificate must name the host
  std::string tls_roles_file;      // slave: what each role may do; empty lets every role do all
  std::string tls_default_role = "default";  // slave: a master's role without the extension
  // MQTT, added later; older files read the defaults (both off).
  bool mqtt_writes = false;     // a detail marked writable takes values from its set topic
  bool mqtt_discovery = false;  // Home Assistant discovery configs, retained

  bool operator==(const AppSettings&) const = default;
};

// Whether LoadSettings reads the protected password. Reading it may unseal it or ask the
// keyring; a front end that never shows, saves or uses it leaves it, and mqtt_password keeps
// whatever it held.
enum class PasswordLoad { Read, Leave };

// Fills settings from the storage. A missing key leaves every field as it is (the defaults at
// start); a missing or unreadable value takes its default. Numbers are kept as read, without a
// range check.
void LoadSettings(SettingsStorage& storage, AppSettings& settings,
                  PasswordLoad password = PasswordLoad::Read);

// Writes every value, in their order. Stops at the first value that cannot be written;
// false then, or when the key cannot be opened or stored.
bool SaveSettings(SettingsStorage& storage, const AppSettings& settings);

// Writes only the window's placement and last tab; every other stored value stays as it is.
bool SaveWindowPlacement(SettingsStorage& storage, const AppSettings& settings);

// Fixes the process-wide language flag from the loaded settings: German for 0, the system's
// language (platform::SystemLanguageIsGerman) for 2, English for any other value. Called once at
// start, right after LoadSettings and before any thread exists.
void SetLanguageFlag(const AppSettings& settings);

// Makes mqtt_client_suffix once: when it is empty, four random hex digits, written into the
// storage (when there is one) as that one value (nothing else is rewritten, the password least of
// all). False when it had to be made and could not be stored; the suffix then holds for this run
// only.
bool EnsureMqttClientSuffix(SettingsStorage* storage, AppSettings& settings);
