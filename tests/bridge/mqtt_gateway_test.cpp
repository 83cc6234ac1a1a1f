// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli gateway as a service meets it: several devices (pymodbus and libmodbus) into a
// private mosquitto, writes from mosquitto_pub, Home Assistant discovery, SIGHUP and the login.
// Label: interop.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/mosquitto_peer.hpp"
#include "bridge/mqtt_client.hpp"
#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/gateway.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "support/tls_certs.hpp"
#include "support/wait.hpp"

namespace {

using nlohmann::json;

// Follows from the client id that SettingsFile writes: gw becomes gw-gateway, which is also the
// node in the discovery topics. Change the two together. The statistics test sets a base of its
// own instead.
const std::string kBase = "modbus/gw-gateway";

// Asks the same interpreter that PymodbusDevice starts, so a module installed only for another
// Python does not count. If the import hangs, timeout ends it with a status other than 0, which
// reads as not installed.
bool HavePymodbus() {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  int status = 0;
  RunProgram({"timeout", "20", "/usr/bin/python3", "-c", "import pymodbus"}, status);
  return status == 0;
}

std::string Url(const MosquittoBroker& broker) {
  return "tcp://127.0.0.1:" + std::to_string(broker.port());
}

// The gateway's own settings file (English, client id "gw": the base is modbus/gw-gateway).
std::string SettingsFile(const TempDir& dir, const MosquittoBroker& broker,
                         const std::string& more = "") {
  // The name is fixed, so a second call in the same directory replaces the file. The stream is a
  // temporary: it is closed at the end of its statement, and the file is complete before its path
  // is returned. Text in more is added as it stands and must bring its own line ends.
  const std::string path = (dir / "gateway.ini").string();
  std::ofstream(path) << "language=dword:1\nmqtt_client_id=sz:\"gw\"\nmqtt_broker=sz:\""
                      << Url(broker) << "\"\n"
                      << more;
  return path;
}

// With QoS 1 mosquitto_pub waits for the broker's acknowledgement, so on return the broker has the
// message. The ASSERT leaves only this function, not the calling test, which then goes on to its
// next wait.
void Publish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload,
             bool retain = false) {
  std::vector<std::string> args = {"mosquitto_pub"};
  for (const std::string& a : broker.ClientArgs()) args.push_back(a);
  args.insert(args.end(), {"-q", "1", "-t", topic, "-m", payload});
  if (retain) args.push_back("-r");
  int status = -1;
  RunProgram(args, status);
  ASSERT_EQ(status, 0) << topic;
}

// The pymodbus device: a server until its stop file appears.
struct PymodbusDevice {
  // The order of the members matters: dir and port must be there when the constructor body starts
  // the program, and at the end program is destroyed before dir, so the directory with the stop
  // file outlasts it.
  TempDir dir;
  // The constructor does not check that the server has opened this port; a test waits for that
  // with Listening.
  uint16_t port = FreePort();
  std::unique_ptr<BackgroundProgram> program;
  PymodbusDevice() {
    program = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/python3", TESSIVO_PYMODBUS_GATEWAY_DEVICE, "serve",
                                 std::to_string(port), (dir / "stop").string()});
  }
  // Runs before the members are destroyed, so the program is told to stop before its own object
  // goes.
  ~PymodbusDevice() { std::ofstream(dir / "stop") << ""; }
  // Asks the device through a separate Python master, past the gateway, so it shows what really
  // arrived there. A failed run gives a null value.
  json Read() const {
    int status = -1;
    const std::string out =
        RunProgram({"timeout", "20", "/usr/bin/python3", TESSIVO_PYMODBUS_GATEWAY_DEVICE, "read",
                    std::to_string(port)},
                   status);
    return status == 0 ? json::parse(out) : json();
  }
};

// An accepted connection is enough; it is closed at once and no Modbus request is sent.
bool Listening(uint16_t port, int timeoutMs) {
  return WaitUntil(
      [port] {
        const int fd = ConnectLoopback(port);
        if (fd < 0) return false;
        close(fd);
        return true;
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(50));
}

// Works on a copy and returns it, so it can wrap a Detail call inside an initializer list.
Modbus::ModbusDetail Writable(Modbus::ModbusDetail d) {
  d.mqttWritable = true;
  return d;
}

// A: the pymodbus device with the writable details; B and C: libmodbus devices.
std::vector<Modbus::ModbusStructure> Plant(uint16_t a, uint16_t b, uint16_t c) {
  // Apart from Temp and Run, the details of A are there to be refused: In is writable but read
  // with FC 4, Fixed is not marked writable, and Far has an address that the device answers with
  // exception 2. The reload further down relies on C being the last structure.
  auto temp = Writable(Detail("Temp", Modbus::DataType::INT16, 0, 3, "°C"));
  temp.scale = 0.1;
  return {TestStructure("A", a,
                        {temp, Writable(Detail("Run", Modbus::DataType::BOOLEAN, 0, 1)),
                         Writable(Detail("In", Modbus::DataType::UINT16, 0, 4)),
                         Detail("Fixed", Modbus::DataType::UINT16, 1),
                         Writable(Detail("Far", Modbus::DataType::UINT16, 500))}),
          TestStructure("B", b, {Detail("P", Modbus::DataType::UINT16, 0, 3, "bar")}),
          TestStructure("C", c, {Detail("V", Modbus::DataType::UINT16, 0, 3, "V")})};
}

// Matches the part anywhere in a line. Callers end a topic with a space so that a longer topic
// with the same start is not counted, such as a detail's set topic and the set/result below it.
size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// One gateway process goes through all the steps, and the subscriber keeps every line from the
// start. Counts therefore run on: C's return is its second "online", its removal its second
// "offline". A step put in between can shift the counts that later ones wait for.
TEST(MqttGateway, ThreeDevicesWritesDiscoveryAndReload) {
  if (!HavePymodbus()) GTEST_SKIP() << "python3-pymodbus is not installed";
  MosquittoBroker broker;
  PymodbusDevice a;
  LibmodbusTcpServer b([](_modbus_mapping_t*) {});
  // Held by pointer, as this device is stopped and started again within the test. Its port is
  // noted down while the object still exists.
  auto c = std::make_unique<LibmodbusTcpServer>([](_modbus_mapping_t*) {});
  const uint16_t cPort = c->port();
  ASSERT_TRUE(Listening(a.port, 20000));
  TempDir dir;
  const std::string file = WriteStructureFile(dir, Plant(a.port, b.port(), cPort));
  const std::string settings = SettingsFile(dir, broker);

  // Must be subscribed before the gateway starts, or the first availability lines could be missed
  // or arrive only as retained ones.
  Subscriber live(broker, "#", 120, {"-q", "1"});
  ASSERT_TRUE(live.WaitReady(broker, 5000));
  CliProcess gateway({"gateway", "--settings", settings, "--file", file, "--interval", "200",
                      "--mqtt-writes", "--discovery"});
  for (const char* s : {"A", "B", "C"}) {
    if (!live.WaitForLines(kBase + "/" + s + "/availability online", 1, 10000)) {
      // The process has to end before its output can be collected. The failure text then holds its
      // errors and every message seen, each cut to 160 characters.
      gateway.Signal(SIGTERM);
      const CliResult run = gateway.Finish();
      std::string seen;
      for (const std::string& l : live.Lines()) seen += l.substr(0, 160) + "\n";
      FAIL() << s << "\n" << run.err << seen;
    }
  }

  // C's device goes away and comes back on its port; A and B never stop meanwhile.
  c.reset();
  ASSERT_TRUE(live.WaitForLines(kBase + "/C/availability offline", 1, 10000));
  // Counted once C is known to be offline, so the growth checked below falls into the time of its
  // absence and return. With a cycle every 200 ms, the pause of one second alone has room for
  // about five cycles, where more than three are asked for.
  const size_t aBefore = CountLines(live.Lines(), kBase + "/A/data ");
  SleepMs(1000);
  // Same port, other content: 230 can only come from the new server, so seeing it proves a fresh
  // read after the reconnect.
  c = std::make_unique<LibmodbusTcpServer>([](_modbus_mapping_t* m) { m->tab_registers[0] = 230; },
                                           cPort);
  ASSERT_TRUE(live.WaitForLines(kBase + "/C/availability online", 2, 20000));
  EXPECT_TRUE(live.WaitForLines(kBase + "/C/V 230", 1, 5000));
  EXPECT_GT(CountLines(live.Lines(), kBase + "/A/data "), aBefore + 3);
  EXPECT_GT(CountLines(live.Lines(), kBase + "/B/data "), aBefore + 3);

  // Writes: each answered on its result topic; only the good ones reach the device.
  const struct {
    const char* detail;
    const char* payload;
    const char* result;
  } writes[] = {
      {"Temp", "21.5", "{\"ok\":true}"},
      {"Run", "{\"value\": true}", "{\"ok\":true}"},
      {"In", "5", "FC 4"},
      {"Temp", "{\"value\": 99999}", "out of the range of INT16"},
      {"Fixed", "1", "not writable from MQTT"},
      {"Far", "1", "{\"ok\":false,\"error\":\"exception 2 (illegal data address)\"}"},
      {"Temp", "warm", "{\"ok\":false"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(std::string(w.detail) + " " + w.payload);
    const std::string topic = kBase + "/A/" + w.detail + "/set";
    // Temp is written three times, so its result topic may already have lines. Counting before the
    // publish and waiting for one more ties the answer to this write.
    const size_t before = CountLines(live.Lines(), topic + "/result ");
    Publish(broker, topic, w.payload);
    ASSERT_TRUE(live.WaitForLines(topic + "/result ", before + 1, 10000));
    std::vector<std::string> results;
    for (const std::string& line : live.Lines()) {
      if (line.find(topic + "/result ") != std::string::npos) results.push_back(line);
    }
    // The last line is the newest answer. Only a part is compared, as some rows give the whole
    // JSON and others just the reason.
    EXPECT_NE(results.back().find(w.result), std::string::npos) << results.back();
  }
  // Read after all the writes: the refused 99999 and "warm" came after 21.5 and must have left the
  // register alone.
  const json device = a.Read();
  EXPECT_EQ(device["hr0"], 215);  // 21.5 at scale 0.1
  EXPECT_EQ(device["co0"], true);
  // The way back: a later poll reads raw 215 and publishes it scaled as 21.5.
  EXPECT_TRUE(live.WaitForLines(kBase + "/A/Temp 21.5", 1, 5000));

  // Discovery: retained configs per detail, of the component the detail calls for.
  const std::vector<std::string> configs = RetainedMessages(broker, "homeassistant/#");
  // A line has two characters before the topic and one space after it, so the payload starts at 2
  // + topic.size() + 1. Comparing with that space included keeps a longer topic from matching. No
  // match gives a null value, which the checks use as "not there".
  const auto config = [&](const std::string& topic) -> json {
    for (const std::string& line : configs) {
      if (line.compare(2, topic.size() + 1, topic + " ") == 0) {
        return json::parse(line.substr(2 + topic.size() + 1));
      }
    }
    return json();
  };
  const json temp = config("homeassistant/number/gw-gateway/A_Temp/config");
  // Ends the test if the config is missing, since the lookups below need an object.
  ASSERT_FALSE(temp.is_null()) << configs.size();
  EXPECT_EQ(temp["command_topic"], kBase + "/A/Temp/set");
  EXPECT_EQ(temp["device_class"], "temperature");
  EXPECT_EQ(temp["availability_mode"], "all");
  EXPECT_EQ(temp["availability"][1]["topic"], kBase + "/A/availability");
  // Both details are marked writable, but only the coil becomes a switch; In is read with FC 4,
  // which has no write, and stays a sensor.
  EXPECT_FALSE(config("homeassistant/switch/gw-gateway/A_Run/config").is_null());
  EXPECT_FALSE(config("homeassistant/sensor/gw-gateway/A_In/config").is_null());
  EXPECT_EQ(config("homeassistant/sensor/gw-gateway/B_P/config")["device_class"], "pressure");
  EXPECT_FALSE(config("homeassistant/sensor/gw-gateway/C_V/config").is_null());

  // SIGHUP: C removed, D added on B's device, which takes one master at a time: D shares B's
  // link. Then a broken file keeps the running set.
  std::vector<Modbus::ModbusStructure> next = Plant(a.port, b.port(), cPort);
  next.pop_back();
  next.push_back(TestStructure("D", b.port(), {Detail("Q", Modbus::DataType::UINT16, 1)}));
  // The file must be complete before the signal goes out, as SIGHUP makes the gateway read it
  // again.
  WriteStructureFile(dir, next);
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(live.WaitForLines(kBase + "/D/availability online", 1, 10000));
  // The second one: the first was sent when the device went away earlier.
  EXPECT_TRUE(live.WaitForLines(kBase + "/C/availability offline", 2, 5000));
  // A retained message is gone once an empty one is published in its place. That may come a little
  // after D is online, so the broker is asked again until it has none.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return RetainedMessages(broker, "homeassistant/sensor/gw-gateway/C_V/config").empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(200)));
  EXPECT_EQ(RetainedMessages(broker, "homeassistant/sensor/gw-gateway/D_Q/config").size(), 1u);

  // Cut off in the middle of an object, so that parsing has to fail.
  WriteText(dir, "structures.json", "{\"structures\": [ {\"name\": ");
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(gateway.WaitFor("reload failed: the running structures stay", true, 10000));
  // Counted after the failure is reported, so the three further lines show that D is polled on
  // after the failed reload, not just before it.
  const size_t dBefore = CountLines(live.Lines(), kBase + "/D/data ");
  EXPECT_TRUE(live.WaitForLines(kBase + "/D/data ", dBefore + 3, 5000));

  gateway.Signal(SIGTERM);
  const CliResult run = gateway.Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  // Asked of the broker anew, so these are the retained states that a client connecting after the
  // shutdown would get.
  EXPECT_TRUE(WaitForRetained(broker, kBase + "/status", "offline", 5000));
  EXPECT_TRUE(WaitForRetained(broker, kBase + "/A/availability", "offline", 5000));
}

// Writes off: refused. A retained set message met at the start (it would be carried out again
// at every restart): refused too, even with writes on.
TEST(MqttGateway, WritesOffAndRetainedSetMessagesAreRefused) {
  const struct {
    const char* name;
    bool writes;
    bool retainedBefore;
    const char* result;
  } cases[] = {
      {"writes off", false, false, "writes from MQTT are off"},
      {"retained at the start", true, true, "a retained set message is not carried out"},
  };
  // Each case has its own broker, device and directory; a retained message of one case could
  // otherwise reach the gateway of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MosquittoBroker broker;
    LibmodbusTcpServer device([](_modbus_mapping_t* m) { m->tab_registers[0] = 7; });
    TempDir dir;
    auto d = Writable(Detail("R", Modbus::DataType::UINT16, 0));
    const std::string file = WriteStructureFile(dir, {TestStructure("S", device.port(), {d})});
    // Has to be at the broker before the gateway subscribes: that is when a broker delivers it
    // with the retain flag set, which tells it apart from a live message.
    if (c.retainedBefore) Publish(broker, kBase + "/S/R/set", "9", true);
    Subscriber live(broker, "#", 60, {"-q", "1"});
    ASSERT_TRUE(live.WaitReady(broker, 5000));
    std::vector<std::string> args = {
        "gateway", "--settings", SettingsFile(dir, broker), "--file", file, "--interval", "200"};
    if (c.writes) args.push_back("--mqtt-writes");
    CliProcess gateway(args);
    // The first value shows that the gateway is up and polling; a set message sent earlier without
    // the retain flag could find no subscriber.
    ASSERT_TRUE(live.WaitForLines(kBase + "/S/R 7", 1, 10000));
    if (!c.retainedBefore) Publish(broker, kBase + "/S/R/set", "9");
    ASSERT_TRUE(live.WaitForLines(
        kBase + "/S/R/set/result {\"ok\":false,\"error\":\"" + c.result + "\"}", 1, 10000));
    // Three poll intervals: had 9 been written to the register, a cycle in this time would have
    // read and published it.
    SleepMs(600);
    EXPECT_EQ(CountLines(live.Lines(), kBase + "/S/R 9"), 0u);
    gateway.Signal(SIGINT);
    EXPECT_EQ(gateway.Finish().status, 0);
  }
}

// Configs an earlier run left retained for a structure and a detail that are gone are removed at
// the start; the current detail's config and another node's stay.
TEST(MqttGateway, StaleDiscoveryConfigsAreRemovedAtTheStart) {
  MosquittoBroker broker;
  LibmodbusTcpServer device([](_modbus_mapping_t* m) { m->tab_registers[0] = 7; });
  TempDir dir;
  const std::string file = WriteStructureFile(
      dir, {TestStructure("S", device.port(), {Detail("R", Modbus::DataType::UINT16, 0)})});
  // The one topic that this run's structure S with detail R produces; the stale ones carry the
  // same node but name things the file does not have.
  const std::string current = "homeassistant/sensor/gw-gateway/S_R/config";
  const std::vector<std::string> stale = {"homeassistant/sensor/gw-gateway/S_Gone/config",
                                          "homeassistant/binary_sensor/gw-gateway/Old_X/config"};
  // Same structure and detail as a stale one, but another node: cleaning up by the last part of
  // the topic alone would remove it too.
  const std::string foreign = "homeassistant/sensor/other-gateway/Old_X/config";
  for (const std::string& topic : stale) Publish(broker, topic, "{\"name\":\"old\"}", true);
  Publish(broker, foreign, "{\"name\":\"old\"}", true);
  // Given old content on purpose, so that the end of the test can tell a config written anew from
  // one merely left in place.
  Publish(broker, current, "{\"name\":\"old\"}", true);

  CliProcess gateway({"gateway", "--settings", SettingsFile(dir, broker), "--file", file,
                      "--interval", "200", "--discovery"});
  ASSERT_TRUE(WaitForRetained(broker, kBase + "/S/availability", "online", 10000));
  for (const std::string& topic : stale) {
    // Online does not mean that the cleaning up is finished, so each topic is asked for until the
    // broker has nothing on it.
    EXPECT_TRUE(WaitUntil([&] { return RetainedMessages(broker, topic).empty(); },
                          std::chrono::seconds(5), std::chrono::milliseconds(100)))
        << topic;
  }
  EXPECT_TRUE(WaitForRetained(broker, foreign, "{\"name\":\"old\"}", 3000));
  const std::vector<std::string> own = RetainedMessages(broker, current);
  ASSERT_EQ(own.size(), 1u);
  // The old content had no state_topic, so finding one shows that the gateway replaced it with its
  // own config.
  EXPECT_NE(own[0].find("\"state_topic\""), std::string::npos) << own[0];
  gateway.Signal(SIGINT);
  EXPECT_EQ(gateway.Finish().status, 0);
}

// An RTU structure on a serial line (a socat pty pair, libmodbus as the slave) is published as a
// TCP one is, and a write from MQTT goes out on the line.
TEST(MqttGateway, SerialStructure) {
  // Declared first and so destroyed last: both ends of the line outlast the slave and the gateway
  // that have them open.
  SocatPair line;
  ASSERT_TRUE(line.ok());
  LibmodbusRtuServer device(line.b, 1, [](_modbus_mapping_t* m) { m->tab_registers[0] = 41; });
  ASSERT_TRUE(device.ok());
  MosquittoBroker broker;
  TempDir dir;
  // Port 502 plays no part here: the 41 awaited below is held by the slave on the other end of the
  // pty pair.
  Modbus::ModbusStructure s =
      TestStructure("L", 502, {Writable(Detail("R", Modbus::DataType::UINT16, 0))});
  s.serialPort = line.a;
  s.baudRate = 19200;
  const std::string file = WriteStructureFile(dir, {s});
  Subscriber live(broker, "#", 60, {"-q", "1"});
  ASSERT_TRUE(live.WaitReady(broker, 5000));
  CliProcess gateway({"gateway", "--settings", SettingsFile(dir, broker), "--file", file,
                      "--interval", "200", "--mqtt-writes"});
  ASSERT_TRUE(live.WaitForLines(kBase + "/L/availability online", 1, 10000));
  ASSERT_TRUE(live.WaitForLines(kBase + "/L/R 41", 1, 10000));
  // Two proofs follow: the result topic says that the write was accepted, and the next poll reads
  // 1234 back over the same line.
  Publish(broker, kBase + "/L/R/set", "1234");
  EXPECT_TRUE(live.WaitForLines(kBase + "/L/R/set/result {\"ok\":true}", 1, 10000));
  EXPECT_TRUE(live.WaitForLines(kBase + "/L/R 1234", 1, 10000));
  gateway.Signal(SIGINT);
  EXPECT_EQ(gateway.Finish().status, 0);
  EXPECT_TRUE(WaitForRetained(broker, kBase + "/L/availability", "offline", 5000));
}

// A device that speaks Modbus/TCP Security: the gateway polls it with the structure's
// certificate and publishes what it reads.
TEST(MqttGateway, TlsStructure) {
  TempDir certs;
  ASSERT_TRUE(MakeTlsCertificates(certs));
  // Puts 77 into holding register 0, the address that the structure's one detail reads.
  const std::string values = WriteText(certs, "values.json", R"({"holding":{"0":[77]}})");
  const uint16_t port = FreePort();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  CliProcess serve({"serve", "--tls", "--listen", endpoint, "--values", values, "--ca",
                    (certs / "ca.crt").string(), "--cert", (certs / "server.crt").string(), "--key",
                    (certs / "server.key").string()});
  // Waits until the server reports that it is listening, so the gateway's first connection does
  // not meet a closed port.
  ASSERT_TRUE(serve.WaitFor("serving unit 1 on " + endpoint + ", TLS", true, 10000));
  MosquittoBroker broker;
  TempDir dir;
  Modbus::ModbusStructure s = TestStructure("S", port, {Detail("R", Modbus::DataType::UINT16, 0)});
  // Each side has its own certificate, operator for the gateway and server for the device, and
  // both are given the same CA file to check the other with.
  s.tls = true;
  s.tlsCaFile = (certs / "ca.crt").string();
  s.tlsCertFile = (certs / "operator.crt").string();
  s.tlsKeyFile = (certs / "operator.key").string();
  const std::string file = WriteStructureFile(dir, {s});
  Subscriber live(broker, "#", 60, {"-q", "1"});
  ASSERT_TRUE(live.WaitReady(broker, 5000));
  CliProcess gateway(
      {"gateway", "--settings", SettingsFile(dir, broker), "--file", file, "--interval", "200"});
  EXPECT_TRUE(live.WaitForLines(kBase + "/S/availability online", 1, 10000));
  EXPECT_TRUE(live.WaitForLines(kBase + "/S/R 77", 1, 10000));
  // The server names the subject of the certificate it was shown, so this proves that the gateway
  // presented the operator's one and did not merely encrypt.
  EXPECT_TRUE(serve.WaitFor("TLS master /CN=operator-client", true, 5000));
  gateway.Signal(SIGINT);
  EXPECT_EQ(gateway.Finish().status, 0);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
}

// A refused login ends the run with status 4 under --fail-on mqtt, and the password, whether
// from a file or the environment, shows in no output.
TEST(MqttGateway, FailOnMqttWithAWrongPassword) {
  TempDir dir;
  const std::string passwords = (dir / "passwd").string();
  int status = -1;
  // -c creates the password file and -b takes the password from the command line, so nothing is
  // asked for at a terminal.
  RunProgram({"mosquitto_passwd", "-b", "-c", passwords, "bridge", "s3cr3t-pw"}, status);
  ASSERT_EQ(status, 0);
  MosquittoBroker broker(MosquittoBroker::Options{.passwordFile = passwords});
  LibmodbusTcpServer device;
  const std::string file = WriteStructureFile(
      dir, {TestStructure("S", device.port(), {Detail("R", Modbus::DataType::UINT16, 0)})});
  const std::string settings = SettingsFile(dir, broker, "mqtt_connect_timeout_s=dword:5\n");
  // A status of -1 marks a run that is expected to go on: the test ends it with SIGTERM and then
  // asks for 0. The refused login has to end the run by itself, with 4.
  const struct {
    const char* name;
    const char* password;
    int status;
    const char* err;
  } cases[] = {
      {"wrong", "guess-pw-1234", 4, "not authorised"},
      {"right", "s3cr3t-pw", -1, "MQTT: connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written with a line end, as an editor would leave it. The right password is still accepted,
    // so the line end does not become part of it.
    WriteText(dir, "password", std::string(c.password) + "\n");
    CliProcess gateway({"gateway", "--settings", settings, "--file", file, "--mqtt-user", "bridge",
                        "--mqtt-password-file", (dir / "password").string(), "--fail-on", "mqtt"});
    // Kept in a variable instead of asserted here: the process must first be ended and its output
    // collected, so that a failure can show it.
    const bool seen = gateway.WaitFor(c.err, true, 15000);
    if (c.status < 0) gateway.Signal(SIGTERM);
    const CliResult run = gateway.Finish();
    EXPECT_TRUE(seen) << run.err;
    EXPECT_EQ(run.status, c.status < 0 ? 0 : c.status) << run.err;
    // Both output streams are searched, in the refused and in the accepted case, as either path
    // could print the login it used.
    EXPECT_EQ(run.err.find(c.password), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(c.password), std::string::npos);
  }
}

}  // namespace

namespace {

// The statistics of one window: requests and failures counted, latency of the answered ones, a
// reconnect after the device came back.
TEST(MqttGateway, StatsCountRequestsFailuresAndReconnects) {
  MosquittoBroker broker;
  auto device = std::make_unique<LibmodbusTcpServer>([](_modbus_mapping_t*) {});
  const uint16_t port = device->port();
  // The gateway runs inside the test instead of as a process, so PublishStats can be called at a
  // chosen moment.
  mqtt::Client client;
  mqtt::ClientConfig mqttConfig;
  mqttConfig.host = "127.0.0.1";
  mqttConfig.port = broker.port();
  mqttConfig.clientId = "stats";
  mqttConfig.statusTopic = "t/stats/status";
  GatewayConfig config;
  config.feed.base = "t/stats";
  config.node = "stats";
  config.intervalMs = 100;
  config.settings.response_timeout_ms = 200;
  Gateway gateway(client, config);
  ASSERT_TRUE(client.Start(mqttConfig));
  gateway.Apply({TestStructure(
      "S", port,
      {Detail("R", Modbus::DataType::UINT16, 0), Detail("Far", Modbus::DataType::UINT16, 50)})});
  ASSERT_TRUE(WaitForRetained(broker, "t/stats/S/availability", "online", 10000));
  // At 100 ms per cycle this leaves time for about five, above the three requests asked for below.
  SleepMs(500);
  gateway.PublishStats();
  // Fetches the retained message anew at each call. The search for a space starts at index 2, past
  // the two characters before the topic, so it finds the end of the topic and the JSON begins
  // right after it. Until there is exactly one message the result is null, which the wait below
  // relies on.
  const auto stats = [&]() -> json {
    const std::vector<std::string> lines = RetainedMessages(broker, "t/stats/stats");
    if (lines.size() != 1) return json();
    return json::parse(lines[0].substr(lines[0].find(' ', 2) + 1));
  };
  ASSERT_TRUE(WaitUntil([&] { return !stats().is_null(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(100)));
  json first = stats()["structures"]["S"];
  // Two details 50 registers apart: one block read per cycle, none failed.
  EXPECT_GE(first["requests"].get<int>(), 3) << first;
  EXPECT_EQ(first["failures"], 0) << first;
  EXPECT_EQ(first["reconnects"], 0);
  EXPECT_TRUE(first["latencyMeanMs"].is_number()) << first;
  // The factor leaves room for rounding when all latencies are nearly equal and the two figures
  // almost meet.
  EXPECT_GE(first["latencyP99Ms"].get<double>(), first["latencyMeanMs"].get<double>() * 0.999);

  // The offline state must be seen before the device returns; a faster swap could pass between two
  // polls and count no reconnect.
  device.reset();
  ASSERT_TRUE(WaitForRetained(broker, "t/stats/S/availability", "offline", 10000));
  device = std::make_unique<LibmodbusTcpServer>([](_modbus_mapping_t*) {}, port);
  ASSERT_TRUE(WaitForRetained(broker, "t/stats/S/availability", "online", 20000));
  SleepMs(300);
  gateway.PublishStats();
  // The broker still holds the first statistics, with 0 reconnects, until the new ones arrive, so
  // this waits for the content and not just for a message.
  ASSERT_TRUE(WaitUntil([&] { return stats()["structures"]["S"]["reconnects"] == 1; },
                        std::chrono::seconds(5), std::chrono::milliseconds(100)))
      << stats();
  EXPECT_GT(stats()["structures"]["S"]["requests"].get<int>(), first["requests"].get<int>());
  EXPECT_EQ(stats()["dropped"], 0);
  // The gateway publishes through the client, so it is stopped before the client is.
  gateway.Stop();
  client.Stop(1000);
}

}  // namespace
