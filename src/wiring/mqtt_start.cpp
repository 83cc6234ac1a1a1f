// SPDX-License-Identifier: GPL-3.0-or-later
#include <utility>

#include "bridge/mqtt_topics.hpp"
#include "settings/settings_storage.hpp"
#include "text/language.hpp"
#include "wiring/core_context.hpp"

// Builds the bridge's configuration from the settings and starts and stops its two halves, the
// feed and the client. A start goes from settings to configuration, then to the feed's Begin and
// last to the client; a stop ends the feed before the client. The feed is shared by all bridged
// structures, so further starts only add to it while the client runs.
bool MqttConfigFromSettings(const AppSettings& settings, const std::string& brokerUrl,
                            const std::string& hostName, mqtt::ClientConfig& client,
                            MqttFeedConfig& feed, std::string& error) {
  mqtt::BrokerAddress address;
  // A given URL takes precedence over the broker in the settings. On failure, client and feed are
  // left as the caller passed them.
  if (!mqtt::ParseBrokerUrl(brokerUrl.empty() ? settings.mqtt_broker : brokerUrl,
                            settings.mqtt_port, address, error)) {
    return false;
  }
  client = mqtt::ClientConfig();
  client.host = address.host;
  client.port = address.port;
  client.tls = address.tls;
  client.caFile = settings.mqtt_ca_file;
  client.clientId =
      mqtt::EffectiveClientId(settings.mqtt_client_id, hostName, settings.mqtt_client_suffix);
  client.username = settings.mqtt_username;
  client.password = settings.mqtt_password;
  // Zero or a negative setting means 10000; the check also keeps a negative number from becoming a
  // huge size_t.
  client.bufferLimit = settings.mqtt_buffer_messages > 0
                           ? static_cast<size_t>(settings.mqtt_buffer_messages)
                           : 10000;
  feed = MqttFeedConfig();
  feed.base = mqtt::TopicPrefix(settings.mqtt_topic_prefix);
  // The slash is added only behind a prefix, as an empty one would otherwise give a topic starting
  // with "/".
  if (!feed.base.empty()) feed.base += '/';
  feed.base += mqtt::TopicLevel(client.clientId);
  client.statusTopic = feed.base + "/status";
  // MQTT knows QoS 0, 1 and 2; a setting of 3 or -1 becomes 0.
  feed.qos = settings.mqtt_qos >= 0 && settings.mqtt_qos <= 2 ? settings.mqtt_qos : 0;
  feed.perValueTopics = settings.mqtt_per_value_topics;
  return true;
}

bool StartMqttBridge(CoreContext& context, int32_t structureId, const std::string& brokerUrl,
                     std::string& error) {
  AppSettings& settings = context.settings;
  // Without a storage (or when it refuses) the suffix holds for this run only.
  if (settings.mqtt_client_id == "Tessivo") {
    EnsureMqttClientSuffix(context.settingsStorage, settings);
  }
  mqtt::ClientConfig client;
  MqttFeedConfig feed;
  if (!MqttConfigFromSettings(settings, brokerUrl, mqtt::LocalHostName(), client, feed, error)) {
    return false;
  }
  context.mqttFeed.Begin(std::move(feed), structureId);
  // With the client running, the structure has just joined the feed and the client configuration
  // built above goes unused.
  if (context.mqttClient.IsRunning()) return true;
  if (!context.mqttClient.Start(std::move(client))) {
    // Takes the structures out again, so a failed start does not leave the feed active.
    context.mqttFeed.End();
    // In error, the client has said why in its own log line (no MQTT library on this system
    // or in this build); the thread is not to blame then.
    if (context.mqttClient.CurrentStatus().state != mqtt::State::Error) {
      error =
          Tr("the bridge's thread could not start", "der Thread der Bridge konnte nicht starten");
    }
    return false;
  }
  return true;
}

void StopMqttBridge(CoreContext& context, int flushMs) {
  // The "offline" messages have to be queued before Stop, which gets the time for flushing them.
  context.mqttFeed.End();
  context.mqttClient.Stop(flushMs);
}

void StopMqttBridgeFor(CoreContext& context, int32_t structureId, int flushMs) {
  context.mqttFeed.End(structureId);
  // An inactive feed is left alone; the client stops only when the last structure has gone.
  if (context.mqttFeed.Active() && context.mqttFeed.StructureCount() == 0) {
    StopMqttBridge(context, flushMs);
  }
}
