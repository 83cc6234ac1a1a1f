// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/app_settings.hpp"

#include <random>

#include "platform/user_dirs.hpp"
#include "settings/settings_storage.hpp"
#include "text/language.hpp"

namespace {

// Moves the preferences between an AppSettings and a keyed storage, one named value for a plain
// field and a row of numbered keys for a list. LoadSettings and SaveSettings each open the
// storage, go through the fields and close it; a field needs the same key and the same kind of
// value in both, or it does not survive a restart. SaveWindowPlacement and EnsureMqttClientSuffix
// change single values through UpdateValues instead. SetLanguageFlag turns the loaded language
// into the process-wide flag, so it needs LoadSettings first. The two limits here serve loading
// and saving alike, so both cover the same numbered keys.
constexpr size_t kRecentWorkspaces = 5;
constexpr size_t kRecentConnections = 10;

// A list as numbered keys "<prefix>1".."<prefix>n"; an empty one ends it.
std::vector<std::string> ReadList(SettingsStorage& storage, const std::string& prefix,
                                  size_t most) {
  std::vector<std::string> list;
  for (size_t i = 1; i <= most; ++i) {
    std::string value = storage.ReadText(prefix + std::to_string(i), "");
    // A missing key reads as the empty fallback, so a short list needs no stored length. With "a",
    // "b" and then an empty third value the result is {a, b}, and whatever a fourth key holds is
    // not looked at.
    if (value.empty()) break;
    list.push_back(std::move(value));
  }
  return list;
}

// Goes through all `most` keys, not just the filled ones: two entries under a limit of five put
// texts in keys 1 and 2 and empty texts in 3 to 5, which wipes what a longer list left there.
// Entries past the limit are left out, and that alone does not make the result false.
bool WriteList(SettingsStorage& storage, const std::string& prefix,
               const std::vector<std::string>& list, size_t most) {
  bool written = true;
  for (size_t i = 1; i <= most; ++i) {
    // `written` is tested first, so after one failed write the remaining rounds write nothing.
    // Keys count from 1 and the vector from 0, hence list[i - 1], reached only while i is within
    // the list.
    written = written && storage.WriteText(prefix + std::to_string(i),
                                           i <= list.size() ? list[i - 1] : std::string());
  }
  return written;
}

}  // namespace

void LoadSettings(SettingsStorage& storage, AppSettings& settings, PasswordLoad password) {
  // Nothing has been assigned yet, so the caller's values survive, and there is no open storage to
  // close.
  if (!storage.OpenForReading()) return;
  // Fallbacks come from a fresh struct, not from the caller's `settings`: once the storage is
  // open, a missing value resets its field even if the caller had changed it. The flags give their
  // fallback as a literal 0 or 1 instead, which has to agree with the initialiser in AppSettings.
  const AppSettings defaults;
  settings.theme_mode = storage.ReadNumber("theme_mode", 0);
  settings.language = storage.ReadNumber("language", defaults.language);
  // Flags are stored as numbers and anything but 0 counts as true: a stored 7 loads as true and is
  // saved again as 1.
  settings.mqtt_enabled = storage.ReadNumber("mqtt_enabled", 0) != 0;
  settings.mqtt_broker = storage.ReadText("mqtt_broker", defaults.mqtt_broker);
  settings.mqtt_port = storage.ReadNumber("mqtt_port", defaults.mqtt_port);
  settings.mqtt_topic_prefix = storage.ReadText("mqtt_topic_prefix", defaults.mqtt_topic_prefix);
  settings.mqtt_client_id = storage.ReadText("mqtt_client_id", defaults.mqtt_client_id);
  settings.mqtt_username = storage.ReadText("mqtt_username", defaults.mqtt_username);
  // With Leave, both protected fields keep what the caller had in them. Such settings must not go
  // to SaveSettings, which writes mqtt_password as it stands and would replace the stored
  // password.
  if (password == PasswordLoad::Read) {
    settings.mqtt_password = storage.ReadProtectedText("mqtt_password", defaults.mqtt_password);
  }
  settings.mqtt_qos = storage.ReadNumber("mqtt_qos", defaults.mqtt_qos);
  if (password == PasswordLoad::Read) {
    settings.tls_key_passphrase =
        storage.ReadProtectedText("tls_key_passphrase", defaults.tls_key_passphrase);
  }
  settings.response_timeout_ms =
      storage.ReadNumber("response_timeout_ms", defaults.response_timeout_ms);
  settings.serial_timeout_ms = storage.ReadNumber("serial_timeout_ms", defaults.serial_timeout_ms);
  settings.retries = storage.ReadNumber("retries", defaults.retries);
  settings.client_idle_s = storage.ReadNumber("client_idle_s", defaults.client_idle_s);
  settings.line_echo = storage.ReadNumber("line_echo", 0) != 0;
  settings.reconnect_max_s = storage.ReadNumber("reconnect_max_s", defaults.reconnect_max_s);
  settings.mqtt_per_value_topics = storage.ReadNumber("mqtt_per_value_topics", 1) != 0;
  settings.mqtt_ca_file = storage.ReadText("mqtt_ca_file", defaults.mqtt_ca_file);
  settings.mqtt_buffer_messages =
      storage.ReadNumber("mqtt_buffer_messages", defaults.mqtt_buffer_messages);
  settings.mqtt_client_suffix = storage.ReadText("mqtt_client_suffix", "");
  settings.mqtt_connect_timeout_s =
      storage.ReadNumber("mqtt_connect_timeout_s", defaults.mqtt_connect_timeout_s);
  settings.address_notation = storage.ReadNumber("address_notation", defaults.address_notation);
  settings.window_x = storage.ReadNumber("window_x", defaults.window_x);
  settings.window_y = storage.ReadNumber("window_y", defaults.window_y);
  settings.window_width = storage.ReadNumber("window_width", defaults.window_width);
  settings.window_height = storage.ReadNumber("window_height", defaults.window_height);
  settings.last_tab = storage.ReadNumber("last_tab", defaults.last_tab);
  settings.last_simulation = storage.ReadText("last_simulation", defaults.last_simulation);
  settings.accept_other_unit = storage.ReadNumber("accept_other_unit", 0) != 0;
  settings.request_complete_s =
      storage.ReadNumber("request_complete_s", defaults.request_complete_s);
  settings.displace_idle_s = storage.ReadNumber("displace_idle_s", defaults.displace_idle_s);
  settings.rtu_frame_gap_ms = storage.ReadNumber("rtu_frame_gap_ms", defaults.rtu_frame_gap_ms);
  settings.slave_listen_address =
      storage.ReadText("slave_listen_address", defaults.slave_listen_address);
  settings.last_workspace = storage.ReadText("last_workspace", defaults.last_workspace);
  // ReadList returns a new vector, so a second load replaces the entries instead of adding to
  // them.
  settings.recent_workspaces = ReadList(storage, "recent_workspace_", kRecentWorkspaces);
  settings.recent_connections = ReadList(storage, "recent_connection_", kRecentConnections);
  settings.last_host = storage.ReadText("last_host", defaults.last_host);
  settings.last_port = storage.ReadNumber("last_port", defaults.last_port);
  settings.tls_ca_file = storage.ReadText("tls_ca_file", defaults.tls_ca_file);
  settings.tls_cert_file = storage.ReadText("tls_cert_file", defaults.tls_cert_file);
  settings.tls_key_file = storage.ReadText("tls_key_file", defaults.tls_key_file);
  settings.tls_verify_host = storage.ReadNumber("tls_verify_host", 1) != 0;
  settings.tls_roles_file = storage.ReadText("tls_roles_file", defaults.tls_roles_file);
  settings.tls_default_role = storage.ReadText("tls_default_role", defaults.tls_default_role);
  settings.mqtt_writes = storage.ReadNumber("mqtt_writes", 0) != 0;
  settings.mqtt_discovery = storage.ReadNumber("mqtt_discovery", 0) != 0;
  storage.Close();
}

bool SaveSettings(SettingsStorage& storage, const AppSettings& settings) {
  if (!storage.OpenForWriting()) return false;
  // One chain of &&: the order of the lines is the order of writing, and the first false skips the
  // rest. Values written before it are not taken back here. A new field needs a line in this chain
  // and one in LoadSettings.
  const bool written =
      storage.WriteNumber("theme_mode", settings.theme_mode) &&
      storage.WriteNumber("language", settings.language) &&
      storage.WriteNumber("mqtt_enabled", settings.mqtt_enabled ? 1 : 0) &&
      storage.WriteText("mqtt_broker", settings.mqtt_broker) &&
      storage.WriteNumber("mqtt_port", settings.mqtt_port) &&
      storage.WriteText("mqtt_topic_prefix", settings.mqtt_topic_prefix) &&
      storage.WriteText("mqtt_client_id", settings.mqtt_client_id) &&
      storage.WriteText("mqtt_username", settings.mqtt_username) &&
      storage.WriteProtectedText("mqtt_password", settings.mqtt_password) &&
      storage.WriteNumber("mqtt_qos", settings.mqtt_qos) &&
      storage.WriteNumber("response_timeout_ms", settings.response_timeout_ms) &&
      storage.WriteNumber("serial_timeout_ms", settings.serial_timeout_ms) &&
      storage.WriteNumber("retries", settings.retries) &&
      storage.WriteNumber("client_idle_s", settings.client_idle_s) &&
      storage.WriteNumber("line_echo", settings.line_echo ? 1 : 0) &&
      storage.WriteNumber("reconnect_max_s", settings.reconnect_max_s) &&
      storage.WriteNumber("mqtt_per_value_topics", settings.mqtt_per_value_topics ? 1 : 0) &&
      storage.WriteText("mqtt_ca_file", settings.mqtt_ca_file) &&
      storage.WriteNumber("mqtt_buffer_messages", settings.mqtt_buffer_messages) &&
      storage.WriteText("mqtt_client_suffix", settings.mqtt_client_suffix) &&
      storage.WriteNumber("mqtt_connect_timeout_s", settings.mqtt_connect_timeout_s) &&
      storage.WriteNumber("address_notation", settings.address_notation) &&
      storage.WriteNumber("window_x", settings.window_x) &&
      storage.WriteNumber("window_y", settings.window_y) &&
      storage.WriteNumber("window_width", settings.window_width) &&
      storage.WriteNumber("window_height", settings.window_height) &&
      storage.WriteNumber("last_tab", settings.last_tab) &&
      storage.WriteText("last_simulation", settings.last_simulation) &&
      storage.WriteNumber("accept_other_unit", settings.accept_other_unit ? 1 : 0) &&
      storage.WriteNumber("request_complete_s", settings.request_complete_s) &&
      storage.WriteNumber("displace_idle_s", settings.displace_idle_s) &&
      storage.WriteNumber("rtu_frame_gap_ms", settings.rtu_frame_gap_ms) &&
      storage.WriteText("slave_listen_address", settings.slave_listen_address) &&
      storage.WriteText("last_workspace", settings.last_workspace) &&
      WriteList(storage, "recent_workspace_", settings.recent_workspaces, kRecentWorkspaces) &&
      WriteList(storage, "recent_connection_", settings.recent_connections, kRecentConnections) &&
      storage.WriteText("last_host", settings.last_host) &&
      storage.WriteNumber("last_port", settings.last_port) &&
      storage.WriteText("tls_ca_file", settings.tls_ca_file) &&
      storage.WriteText("tls_cert_file", settings.tls_cert_file) &&
      storage.WriteText("tls_key_file", settings.tls_key_file) &&
      // Only when there is one: sealing needs the key file and libsodium, which a user of
      // plain TCP must not need to save the settings.
      (settings.tls_key_passphrase.empty() ||
       storage.WriteProtectedText("tls_key_passphrase", settings.tls_key_passphrase)) &&
      storage.WriteNumber("tls_verify_host", settings.tls_verify_host ? 1 : 0) &&
      storage.WriteText("tls_roles_file", settings.tls_roles_file) &&
      storage.WriteText("tls_default_role", settings.tls_default_role) &&
      storage.WriteNumber("mqtt_writes", settings.mqtt_writes ? 1 : 0) &&
      storage.WriteNumber("mqtt_discovery", settings.mqtt_discovery ? 1 : 0);
  // Called on its own line because `written && storage.Close()` would skip the call after a failed
  // write and leave the storage open. Success needs both results, as closing can fail even when
  // every write was accepted.
  const bool stored = storage.Close();
  return written && stored;
}

bool SaveWindowPlacement(SettingsStorage& storage, const AppSettings& settings) {
  // The first list holds numbers, the second texts, of which there are none here. No password is
  // among the values, so this also suits settings that were loaded with PasswordLoad::Leave.
  return storage.UpdateValues({{"window_x", settings.window_x},
                               {"window_y", settings.window_y},
                               {"window_width", settings.window_width},
                               {"window_height", settings.window_height},
                               {"last_tab", settings.last_tab}},
                              {});
}

void SetLanguageFlag(const AppSettings& settings) {
  // The system is asked only for this one value, which must be caught before the general test
  // below: 2 is not 0 and would otherwise always mean English.
  if (settings.language == kLanguageSystem) {
    isEnglish = !platform::SystemLanguageIsGerman();
    return;
  }
  // 0 gives false, so German; 1 gives true, and so does an unknown value such as 9, since
  // LoadSettings does no range check.
  isEnglish = settings.language != 0;
}

bool EnsureMqttClientSuffix(SettingsStorage* storage, AppSettings& settings) {
  // An existing suffix is kept whatever its form and counts as success even without a storage, so
  // later calls neither change the client id nor write anything.
  if (!settings.mqtt_client_suffix.empty()) return true;
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  // Keeps 16 bits, exactly what four hex digits can show.
  const unsigned bits = random() & 0xFFFF;
  // Takes four bits at a time from the top: 0x0A2F gives 0, a, 2, f and so "0a2f". Leading zeros
  // stay, so the suffix has four digits for every value.
  for (int shift = 12; shift >= 0; shift -= 4)
    settings.mqtt_client_suffix += kHex[(bits >> shift) & 15];
  // The field is filled by now, so a null storage or a failed update returns false but still
  // leaves a usable suffix. A second call in the same run then returns true without trying to
  // store it again.
  return storage &&
         storage->UpdateValues({}, {{"mqtt_client_suffix", settings.mqtt_client_suffix}});
}
