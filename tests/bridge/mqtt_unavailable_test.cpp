// SPDX-License-Identifier: GPL-3.0-or-later
// The client on a system without libmosquitto: this test's copy of the client looks for a
// library name that does not exist (TESSIVO_LIBMOSQUITTO_SONAME).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/mqtt_client.hpp"
#include "support/language_guard.hpp"

namespace {

TEST(MqttWithoutLibrary, EveryStartFailsAndSaysWhy) {
  struct Case {
    const char* name;
    bool english;
    std::string says;
  };
  const std::string soname = TESSIVO_LIBMOSQUITTO_SONAME;
  const Case cases[] = {
      {"English", true,
       "MQTT: error: " + soname + " could not be loaded (package libmosquitto1): " + soname + ":"},
      {"German", false,
       "MQTT: Fehler: " + soname + " konnte nicht geladen werden (Paket libmosquitto1): " + soname +
           ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageGuard language(c.english);
    std::vector<std::string> lines;
    mqtt::Client client;
    client.logCallback = [&lines](const std::string& line) { lines.push_back(line); };
    mqtt::ClientConfig config;
    config.host = "127.0.0.1";
    config.statusTopic = "t/status";
    // A second attempt is refused just as clearly, though the state does not change.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_FALSE(client.Start(config));
      EXPECT_FALSE(client.IsRunning());
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind(c.says, 0), 0u) << line;
    EXPECT_EQ(client.CurrentStatus().state, mqtt::State::Error);
    client.Stop(0);  // nothing to stop: must neither block nor crash
  }
  EXPECT_EQ(mqtt::LibraryVersion(), "");
}

}  // namespace
