// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's names, broker addresses and client id; the suffix stored once.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/mqtt_topics.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace {

// Checks the naming rules of the bridge from tables of inputs and expected results, then the
// client id suffix that is kept in the settings file. The table tests need no file; the suffix
// test saves settings in a temporary folder, has the suffix made, and loads the file again to see
// what was really stored.
TEST(MqttTopics, NamesBecomeOneLevelWithoutWildcards) {
  struct Case {
    const char* name;
    std::string in, level, prefix;
  };
  // A level may hold no slash while a prefix may, so "a/b" turns into "a_b" only as a level. The
  // prefix also drops empty levels, so "/plant//site/" gives "plant/site". A dollar sign is
  // replaced only at the front, where brokers keep topics of their own.
  const Case cases[] = {
      {"plain", "Pump 1", "Pump 1", "Pump 1"},
      {"slash", "a/b", "a_b", "a/b"},
      {"wildcards", "x+y#", "x_y_", "x_y_"},
      {"leading dollar", "$SYS", "_SYS", "_SYS"},
      {"inner dollar", "a$b", "a$b", "a$b"},
      {"control characters", std::string("a\tb\x01", 4), "a_b_", "a_b_"},
      {"empty levels and trailing slash", "/plant//site/", "_plant__site_", "plant/site"},
      {"empty", "", "_", ""},
      {"umlauts stay", "Kühlung", "Kühlung", "Kühlung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mqtt::TopicLevel(c.in), c.level);
    EXPECT_EQ(mqtt::TopicPrefix(c.in), c.prefix);
  }
}

TEST(MqttTopics, BrokerUrls) {
  struct Case {
    const char* url;
    bool ok;
    std::string host;
    int port;
    bool tls;
  };
  // A URL without a port takes the 1883 passed in, even with mqtts. Brackets around an IPv6
  // address are removed. A port has to be a whole number from 1 to 65535, which rules out 0, 70000
  // and 12x.
  const Case cases[] = {
      {"tcp://localhost", true, "localhost", 1883, false},
      {"mqtt://broker.lan", true, "broker.lan", 1883, false},
      {"mqtts://broker.lan", true, "broker.lan", 1883, true},
      {"ssl://10.0.0.5:8883", true, "10.0.0.5", 8883, true},
      {"tcp://[::1]:1884", true, "::1", 1884, false},
      {"broker.lan", true, "broker.lan", 1883, false},
      {"tcp://host/", true, "host", 1883, false},
      {"ws://host", false, "", 0, false},
      {"tcp://", false, "", 0, false},
      {"tcp://host:0", false, "", 0, false},
      {"tcp://host:70000", false, "", 0, false},
      {"tcp://host:12x", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    mqtt::BrokerAddress address;
    std::string error;
    ASSERT_EQ(mqtt::ParseBrokerUrl(c.url, 1883, address, error), c.ok) << error;
    // A refused URL has to come with an error text, and its address is not looked at.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.tls, c.tls);
  }
  mqtt::BrokerAddress address;
  std::string error;
  EXPECT_FALSE(mqtt::ParseBrokerUrl("tcp://host", 0, address, error)) << "port setting 0";
}

TEST(MqttTopics, DefaultClientIdIsMadeUniqueTypedOneStays) {
  // Only the exact default name gets host and suffix added; another case or a trailing blank
  // counts as typed and stays. In the host part, slash and plus become underscores, as in a topic
  // level.
  EXPECT_EQ(mqtt::EffectiveClientId("Tessivo", "lab-pc", "0a1f"), "Tessivo-lab-pc-0a1f");
  EXPECT_EQ(mqtt::EffectiveClientId("Tessivo", "a/b+c", "0a1f"), "Tessivo-a_b_c-0a1f");
  EXPECT_EQ(mqtt::EffectiveClientId("tessivo", "lab-pc", "0a1f"), "tessivo");
  EXPECT_EQ(mqtt::EffectiveClientId("Tessivo ", "lab-pc", "0a1f"), "Tessivo ");
  EXPECT_EQ(mqtt::EffectiveClientId("Rig 7", "lab-pc", "0a1f"), "Rig 7");
}

TEST(MqttTopics, ClientSuffixIsStoredOnceAndLeavesTheOtherValues) {
  TempDir dir;
  SettingsFile file(dir.path());
  AppSettings settings;
  settings.mqtt_password = "pw";
  settings.mqtt_broker = "tcp://broker.lan";
  ASSERT_TRUE(SaveSettings(file, settings));
  std::ifstream in(file.FilePath());
  const std::string before(std::istreambuf_iterator<char>(in), {});
  settings.mqtt_client_suffix.clear();  // as a file written before the suffix existed

  ASSERT_TRUE(EnsureMqttClientSuffix(&file, settings));
  const std::string suffix = settings.mqtt_client_suffix;
  ASSERT_EQ(suffix.size(), 4u);
  EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second call finds a suffix and must keep it, otherwise the client id would change from run
  // to run.
  ASSERT_TRUE(EnsureMqttClientSuffix(&file, settings));
  EXPECT_EQ(settings.mqtt_client_suffix, suffix);

  AppSettings loaded;
  LoadSettings(file, loaded);
  EXPECT_EQ(loaded.mqtt_client_suffix, suffix);
  EXPECT_EQ(loaded.mqtt_password, "pw");
  EXPECT_EQ(loaded.mqtt_broker, "tcp://broker.lan");
  // Another load-and-make keeps the stored suffix.
  ASSERT_TRUE(EnsureMqttClientSuffix(&file, loaded));
  EXPECT_EQ(loaded.mqtt_client_suffix, suffix);

  AppSettings alone;
  // With no file there is nowhere to store the suffix, hence false, yet one is still made so that
  // the id is complete.
  EXPECT_FALSE(EnsureMqttClientSuffix(nullptr, alone));
  EXPECT_EQ(alone.mqtt_client_suffix.size(), 4u) << "holds for the run";
}

TEST(MqttTopics, NewSettingsDefaults) {
  const AppSettings defaults;
  EXPECT_EQ(defaults.mqtt_broker, "tcp://localhost");
  EXPECT_TRUE(defaults.mqtt_per_value_topics);
  EXPECT_EQ(defaults.mqtt_buffer_messages, 10000);
  EXPECT_TRUE(defaults.mqtt_ca_file.empty());
}

}  // namespace
