// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli poll --mqtt takes the password from the keyring where the window stored it: a
// private Secret Service (run_with_secret_service.sh) and a broker with a password file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "bridge/mosquitto_peer.hpp"
#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "settings/app_settings.hpp"
#include "settings/secret_service.hpp"
#include "settings/settings_file.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"

namespace {

// Saves a broker password through the settings file into the keyring, then starts a poll in a
// child process and expects it to log in with that password. The test and the child share the
// folder named by XDG_CONFIG_HOME, which is how the child finds the user name and the keyring
// reference. The order matters: the password file has to exist before the broker starts, and the
// settings have to be stored before the poll runs.
TEST(MqttKeyring, CliPollUsesThePasswordFromTheKeyring) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  TempDir dir;
  const std::string passwords = (dir / "passwd").string();
  int status = -1;
  RunProgram({"mosquitto_passwd", "-b", "-c", passwords, "bridge", "kr-pw-1"}, status);
  ASSERT_EQ(status, 0);
  MosquittoBroker broker(MosquittoBroker::Options{.passwordFile = passwords});
  LibmodbusTcpServer device;

  SecretServiceStore keyring;
  SettingsFile file(std::filesystem::path(config) / "tessivo", &keyring);
  AppSettings settings;
  settings.language = 1;
  settings.mqtt_client_id = "kr";
  settings.mqtt_username = "bridge";
  settings.mqtt_password = "kr-pw-1";
  ASSERT_TRUE(SaveSettings(file, settings));
  std::ifstream in(file.FilePath());
  const std::string stored(std::istreambuf_iterator<char>(in), {});
  // The file must refer to the keyring here; a password in plain text would let the poll connect
  // without proving the lookup.
  ASSERT_NE(stored.find("mqtt_password=keyring:"), std::string::npos) << stored;

  Modbus::ModbusDetail d;
  d.name = "R0";
  const std::string structures =
      WriteStructureFile(dir, {TestStructure("Rig", device.port(), {d})});
  CliOptions options;
  // Without this the child gets the shared settings folder, which sets nothing but the language.
  options.configHome = config;
  const CliResult run =
      RunCli({"poll", "--structure", "Rig", "--file", structures, "--cycles", "2", "--interval",
              "100", "--mqtt", "tcp://127.0.0.1:" + std::to_string(broker.port())},
             options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("MQTT: connected"), std::string::npos) << run.err << broker.Log();
  EXPECT_EQ(run.err.find("kr-pw-1"), std::string::npos);
}

}  // namespace
