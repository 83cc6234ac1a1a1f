// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT bridge as a user meets it: tessivo-cli poll --mqtt against a private mosquitto, read
// back with mosquitto_sub. Label: interop.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "bridge/mosquitto_peer.hpp"
#include "bridge/mqtt_topics.hpp"
#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

using nlohmann::json;

// Runs the command-line program with real Modbus servers and mosquitto brokers and checks what
// arrives over MQTT. Each test writes a structure file and a settings folder, starts the program
// on them and compares the messages, output and exit status. Fill and PumpStructure belong
// together: the register values give the readings the tests expect. Subscribers start before the
// program, since messages that are not retained would be missed otherwise.
void Fill(modbus_mapping_t* m) {
  m->tab_registers[0] = 215;  // Temp, scale 0.1
  m->tab_registers[1] = 7;
  m->tab_registers[2] = 9;
}

// A settings folder of its own: English, plus the given lines.
std::string ConfigHome(const TempDir& dir, const std::string& lines) {
  std::filesystem::create_directories(dir / "config" / "tessivo");
  // The language is fixed because the tests search the program's output for English texts.
  std::ofstream(dir / "config" / "tessivo" / "settings.ini") << "language=dword:1\n" << lines;
  return (dir / "config").string();
}

// Shows what a run saved, such as the generated client suffix. A missing file gives empty text.
std::string SettingsText(const TempDir& dir) {
  std::ifstream in(dir / "config" / "tessivo" / "settings.ini");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The payloads of one topic among "%r %t %p" lines, in order.
std::vector<std::string> Payloads(const std::vector<std::string>& lines, const std::string& topic) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // The topic starts at index 2, behind the flag and a space, and the space after it keeps
    // longer topics from matching. In "1 a/b 21.5" the topic "a/b" is compared over 4 characters,
    // and the payload starts at index 6.
    if (line.size() > 2 && line.compare(2, topic.size() + 1, topic + " ") == 0) {
      out.push_back(line.substr(2 + topic.size() + 1));
    }
  }
  return out;
}

// A payload that is not JSON or has no "seq" throws, which fails the test.
std::vector<uint64_t> Seqs(const std::vector<std::string>& payloads) {
  std::vector<uint64_t> seqs;
  for (const std::string& p : payloads) seqs.push_back(json::parse(p).at("seq").get<uint64_t>());
  return seqs;
}

// The scheme selects plain TCP or TLS; the address is the loopback one the broker listens on.
std::string Url(const MosquittoBroker& broker, const char* scheme = "tcp") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(broker.port());
}

// The names contain characters with a meaning in MQTT topics, so the tests see them replaced:
// "Pump/1" becomes "Pump_1", "a+b#c" becomes "a_b_c" and "$sys" becomes "_sys". "Bad" comes last
// so that a test wanting only good reads can drop it with pop_back.
Modbus::ModbusStructure PumpStructure(uint16_t port) {
  auto temp = Detail("Temp", Modbus::DataType::UINT16, 0, 3, "°C");
  // The register holds 215, which the scale of 0.1 turns into 21.5.
  temp.scale = 0.1;
  temp.warnHigh = 20;  // 21.5 raises one warning
  return TestStructure(
      "Pump/1", port,
      {temp, Detail("a+b#c", Modbus::DataType::UINT16, 1),
       Detail("$sys", Modbus::DataType::UINT16, 2), Detail("Bad", Modbus::DataType::UINT16, 2000)});
}

// Follows one short poll from start to end: every topic, its payloads in order, the retain flags
// and the suffix kept in the settings.
TEST(MqttBridge, OnePollsTopicsPayloadsAndRetainFlags) {
  LibmodbusTcpServer device(Fill);
  MosquittoBroker broker;
  TempDir dir;
  const std::string file = WriteStructureFile(dir, {PumpStructure(device.port())});
  // Default client id: the bridge makes it unique; the prefix's wildcard is replaced.
  const std::string config =
      ConfigHome(dir, "mqtt_topic_prefix=sz:\"plant/+site\"\nmqtt_qos=dword:1\n");

  // QoS 1 on the subscriber's side is needed too, as a broker delivers at the lower of the
  // publishing and the subscribing QoS.
  Subscriber live(broker, "plant/#", 20, {"-q", "1"});
  ASSERT_TRUE(live.WaitReady(broker, 5000));
  CliOptions options;
  options.configHome = config;
  const CliResult run = RunCli({"poll", "--structure", "Pump/1", "--file", file, "--interval",
                                "100", "--cycles", "3", "--format", "json", "--mqtt", Url(broker)},
                               options);
  ASSERT_EQ(run.status, 1) << run.err;  // the detail "Bad" fails every cycle
  EXPECT_NE(run.err.find("MQTT: connected"), std::string::npos) << run.err;

  std::smatch suffix;
  // The suffix is generated during the run, so the expected topics can only be put together from
  // the saved settings afterwards.
  const std::string settings = SettingsText(dir);
  ASSERT_TRUE(
      std::regex_search(settings, suffix, std::regex("mqtt_client_suffix=sz:\"([0-9a-f]{4})\"")))
      << settings;
  const std::string base =
      "plant/_site/Tessivo-" + mqtt::TopicLevel(mqtt::LocalHostName()) + "-" + suffix[1].str();
  const std::string s = base + "/Pump_1";
  // The status goes offline at the end of the bridge, so waiting for it keeps the subscriber from
  // being stopped while messages are still arriving.
  ASSERT_TRUE(live.WaitForLines(base + "/status offline", 1, 5000));
  live.End();
  const auto lines = live.Lines();

  const auto data = Payloads(lines, s + "/data");
  ASSERT_EQ(data.size(), 3u);
  // Counting starts at 1 because the feed increments seq before it uses it.
  EXPECT_EQ(Seqs(data), (std::vector<uint64_t>{1, 2, 3}));
  const json cycle = json::parse(data[0]);
  EXPECT_EQ(cycle["structure"], "Pump/1");
  EXPECT_DOUBLE_EQ(cycle["values"]["Temp"].get<double>(), 21.5);
  EXPECT_EQ(cycle["values"]["a+b#c"], 7);
  EXPECT_EQ(cycle["units"]["Temp"], "°C");
  // The raw registers are unscaled: 215 here beside the value 21.5 above.
  EXPECT_EQ(cycle["raw"]["Temp"], json::array({215}));
  EXPECT_TRUE(cycle["errors"].contains("Bad"));
  // The same object as the command's own output, but for the failure's wording.
  const json printed = json::parse(run.out.substr(0, run.out.find('\n')));
  for (const char* key : {"ts", "seq", "structure", "values", "units", "raw"}) {
    EXPECT_EQ(cycle[key], printed[key]) << key;
  }
  EXPECT_FALSE(cycle["values"].contains("Bad"));

  // Values unchanged between cycles: each per-value topic once; the failed detail has none.
  EXPECT_EQ(Payloads(lines, s + "/Temp"), std::vector<std::string>{"21.5"});
  EXPECT_EQ(Payloads(lines, s + "/a_b_c"), std::vector<std::string>{"7"});
  EXPECT_EQ(Payloads(lines, s + "/_sys"), std::vector<std::string>{"9"});
  EXPECT_TRUE(Payloads(lines, s + "/Bad").empty());
  // Three of the four details are read, so the failing "Bad" does not take the structure offline;
  // that happens at the end of the bridge.
  EXPECT_EQ(Payloads(lines, s + "/availability"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(Payloads(lines, base + "/status"), (std::vector<std::string>{"online", "offline"}));
  const auto meta = Payloads(lines, s + "/meta");
  // The structure does not change during the run, so no second meta message is due.
  ASSERT_EQ(meta.size(), 1u);
  const json details = json::parse(meta[0])["details"];
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0]["name"], "Temp");
  EXPECT_EQ(details[0]["unit"], "°C");
  EXPECT_EQ(details[0]["dataType"], "UINT16");
  EXPECT_EQ(details[3]["address"], 2000);
  EXPECT_EQ(details[3]["functionCode"], 3);

  const auto alarms = Payloads(lines, base + "/alarm");
  // The value stays above the limit in all three cycles, yet only one event is raised.
  ASSERT_EQ(alarms.size(), 1u);
  const json alarm = json::parse(alarms[0]);
  EXPECT_EQ(alarm["structure"], "Pump/1");
  EXPECT_EQ(alarm["detail"], "Temp");
  EXPECT_EQ(alarm["type"], "warning");
  EXPECT_EQ(alarm["message"], "Temp > 20.000 °C (is: 21.500 °C)");

  // Retained: status, meta, availability and the values; never the cycle objects or alarms.
  std::set<std::string> retained;
  // This new client subscribes after the run, so it gets just what the broker has retained.
  for (const std::string& line : RetainedMessages(broker, base + "/#")) {
    EXPECT_EQ(line.substr(0, 2), "1 ") << line;
    // Cuts the topic out between the flag and the next space; the set then compares topics
    // regardless of their order.
    retained.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_EQ(retained, (std::set<std::string>{base + "/status", s + "/meta", s + "/availability",
                                             s + "/Temp", s + "/a_b_c", s + "/_sys"}));

  // The suffix is made once: a second run keeps it.
  const CliResult again = RunCli(
      {"poll", "--structure", "Pump/1", "--file", file, "--cycles", "1", "--mqtt", Url(broker)},
      options);
  EXPECT_EQ(again.status, 1) << again.err;
  // The whole settings text is compared, so a run that rewrote any other setting would be noticed
  // as well.
  EXPECT_EQ(SettingsText(dir), settings);
}

// SIGKILL leaves the program no chance to publish anything, so the "offline" can only be the will
// the broker sends for a client that vanished.
TEST(MqttBridge, WillAfterTheBridgesProcessIsKilled) {
  LibmodbusTcpServer device(Fill);
  MosquittoBroker broker;
  TempDir dir;
  const std::string file = WriteStructureFile(dir, {PumpStructure(device.port())});
  CliOptions options;
  // A client id the user typed is used as typed.
  options.configHome = ConfigHome(dir, "mqtt_client_id=sz:\"rig-a\"\n");
  CliProcess child(
      {"poll", "--structure", "Pump/1", "--file", file, "--interval", "100", "--mqtt", Url(broker)},
      options);
  ASSERT_TRUE(child.WaitFor("MQTT: connected", true, 10000));
  // Waiting for "online" first shows that the later "offline" is a change and not an earlier
  // state.
  ASSERT_TRUE(WaitForRetained(broker, "modbus/rig-a/status", "online", 5000));
  child.Signal(SIGKILL);
  child.Finish();
  EXPECT_TRUE(WaitForRetained(broker, "modbus/rig-a/status", "offline", 10000));
}

// The device restarted under a bridged poll: its availability goes offline on the loss and online
// on the reconnect, and the cycles in between carry "not connected" for every detail.
TEST(MqttBridge, AvailabilityFollowsADeviceRestart) {
  auto device = std::make_unique<LibmodbusTcpServer>(Fill);
  // The port is kept because the structure file names it: the second server must listen on the
  // same one to be found again.
  const uint16_t port = device->port();
  MosquittoBroker broker;
  TempDir dir;
  auto structure = PumpStructure(port);
  structure.details.pop_back();  // every cycle succeeds while the device is there
  const std::string file = WriteStructureFile(dir, {structure});
  CliOptions options;
  // Without per-value topics the subscriber's file holds little more than the cycle objects and
  // the availability changes.
  options.configHome = ConfigHome(
      dir, "mqtt_client_id=sz:\"rig-r\"\nmqtt_qos=dword:1\nmqtt_per_value_topics=dword:0\n");
  const std::string s = "modbus/rig-r/Pump_1";

  Subscriber live(broker, s + "/#", 40, {"-q", "1"});
  ASSERT_TRUE(live.WaitReady(broker, 5000));
  CliProcess child(
      {"poll", "--structure", "Pump/1", "--file", file, "--interval", "100", "--mqtt", Url(broker)},
      options);
  ASSERT_TRUE(live.WaitForLines(s + "/availability online", 1, 10000));
  // Destroying the server is the outage; its replacement is created only after the loss has shown
  // in both the program's output and the broker's messages.
  device.reset();
  ASSERT_TRUE(child.WaitFor("Connection lost: ", true, 10000));
  ASSERT_TRUE(live.WaitForLines(s + "/availability offline", 1, 10000));
  device = std::make_unique<LibmodbusTcpServer>(Fill, port);
  ASSERT_TRUE(child.WaitFor("Reconnected after ", true, 10000));
  // The file still holds the first "online", hence the count of 2.
  ASSERT_TRUE(live.WaitForLines(s + "/availability online", 2, 10000));
  // SIGINT lets the program end in order, which brings the second "offline" checked below.
  child.Signal(SIGINT);
  const CliResult run = child.Finish();
  EXPECT_EQ(run.status, 1) << run.err;  // reads failed during the outage
  ASSERT_TRUE(live.WaitForLines(s + "/availability offline", 2, 5000));
  live.End();
  const auto lines = live.Lines();
  EXPECT_EQ(Payloads(lines, s + "/availability"),
            (std::vector<std::string>{"online", "offline", "online", "offline"}));
  // The cycle that met the loss fails as its reads did; the ones after it until the reconnect
  // are not connected.
  const auto data = Payloads(lines, s + "/data");
  size_t failed = 0;
  for (const std::string& payload : data) {
    const json cycle = json::parse(payload);
    // Only cycles without a single value are examined; those before and after the outage pass by.
    if (!cycle["values"].empty()) continue;
    if (++failed == 1) continue;
    for (const char* name : {"Temp", "a+b#c", "$sys"}) {
      EXPECT_EQ(cycle["errors"][name], "not connected") << payload;
    }
  }
  // The first failed cycle is skipped above, so at least two are needed for "not connected" to
  // have been checked at all.
  EXPECT_GE(failed, 2u);
  ASSERT_FALSE(data.empty());
  // The last cycle must carry a real value again, which shows that polling recovered and not just
  // the availability.
  EXPECT_EQ(json::parse(data.back())["values"]["a+b#c"], 7) << data.back();
}

// One run of the restart test: the value for mqtt_buffer_messages and whether the outage is long
// enough to overflow it.
struct RestartCase {
  const char* name;
  int buffer;
  bool dropsExpected;
};

// Stops the broker during a poll and compares the sequence numbers seen before and after. A large
// buffer must bridge the outage; a small one may drop messages but has to report them.
TEST(MqttBridge, BrokerRestartedMidPollKeepsOrderWithinTheBound) {
  for (const RestartCase& c :
       {RestartCase{"default bound", 10000, false}, RestartCase{"bound of five", 5, true}}) {
    SCOPED_TRACE(c.name);
    LibmodbusTcpServer device(Fill);
    MosquittoBroker broker;
    TempDir dir;
    auto structure = PumpStructure(device.port());
    structure.details.pop_back();  // every cycle succeeds
    const std::string file = WriteStructureFile(dir, {structure});
    CliOptions options;
    // With per-value topics off, the cycle objects are what fills the buffer during the outage, so
    // dropped messages can be compared with missing sequence numbers.
    options.configHome =
        ConfigHome(dir,
                   "mqtt_client_id=sz:\"rig\"\nmqtt_qos=dword:1\nmqtt_per_value_topics=dword:0\n"
                   "mqtt_buffer_messages=dword:" +
                       std::to_string(c.buffer) + "\n");
    const std::string topic = "modbus/rig/Pump_1/data";

    // QoS 1 on both sides; at QoS 0 messages could get lost without the buffer having dropped
    // them.
    Subscriber before(broker, topic, 30, {"-q", "1"});
    ASSERT_TRUE(before.WaitReady(broker, 5000));
    CliProcess child({"poll", "--structure", "Pump/1", "--file", file, "--interval", "100",
                      "--mqtt", Url(broker)},
                     options);
    ASSERT_TRUE(before.WaitForLines(topic, 5, 10000));
    broker.Stop();
    // This client's connection went with the broker; a second subscriber takes over after the
    // restart, and their files are joined below.
    before.End();
    // Down long enough for the back-off to try twice and for more than five cycles.
    ASSERT_TRUE(child.WaitFor("MQTT: reconnecting in 2 s", true, 10000));
    ASSERT_TRUE(broker.Start());
    // The restarted broker knows no earlier subscriptions, so a new subscriber has to be in place
    // before the client's next attempt to reconnect.
    Subscriber after(broker, topic, 30, {"-q", "1"});
    ASSERT_TRUE(after.WaitReady(broker, 5000));
    // Fifteen lines are more than the small buffer can hold, so that case sees live cycles behind
    // the buffered ones.
    ASSERT_TRUE(after.WaitForLines(topic, 15, 20000));
    child.Signal(SIGINT);
    const CliResult run = child.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    after.End();

    const auto first = Seqs(Payloads(before.Lines(), topic));
    const auto second = Seqs(Payloads(after.Lines(), topic));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Strictly ascending: a message delivered twice would fail here just like one out of order.
    for (size_t i = 1; i < second.size(); ++i) {
      EXPECT_LT(second[i - 1], second[i]) << "out of order at " << i;
    }
    // The set joins both subscribers and counts a number seen by both once. With 1 to 8 and 12 to
    // 20 seen, 20 - 1 + 1 - 17 gives 3 missing.
    std::set<uint64_t> seen(first.begin(), first.end());
    seen.insert(second.begin(), second.end());
    const uint64_t missing = *seen.rbegin() - *seen.begin() + 1 - seen.size();

    // What the buffer kept came first after the reconnect, then the live cycles, gap-free.
    EXPECT_EQ(second.back() - second.front() + 1, second.size());
    // Besides what the client dropped, only what the broker had acknowledged but not yet passed
    // on to the first subscriber when it was killed can be missing: a cycle or two at most.
    constexpr uint64_t kLostInTheKilledBroker = 2;
    std::smatch dropped;
    const bool logged = std::regex_search(
        run.err, dropped, std::regex("MQTT: connected \\((\\d+) messages dropped while away\\)"));
    // Without an overflow the client must not report drops either, and the checks on the reported
    // number are left out.
    if (!c.dropsExpected) {
      EXPECT_LE(missing, kLostInTheKilledBroker);
      EXPECT_FALSE(logged) << run.err;
      continue;
    }
    ASSERT_TRUE(logged) << run.err;
    const uint64_t count = std::stoull(dropped[1].str());
    EXPECT_GT(count, 0u);
    EXPECT_GE(missing, count);  // every dropped message is missing: the count is not overstated
    // The upper bound keeps the count from being understated: with 7 reported, at most 9 may be
    // missing.
    EXPECT_LE(missing, count + kLostInTheKilledBroker);
  }
}

// One login attempt: the password the program is given and the text its output must then show.
struct AuthCase {
  const char* name;
  const char* password;
  const char* expected;
};

// Tries the right and a wrong password on the same broker and makes sure that neither turns up in
// the program's output.
TEST(MqttBridge, UserAndPasswordAgainstAPasswordFile) {
  TempDir dir;
  const std::string passwords = (dir / "passwd").string();
  int status = -1;
  // The -b option takes the password from the command line instead of asking for it, and -c
  // creates the file.
  RunProgram({"mosquitto_passwd", "-b", "-c", passwords, "bridge", "s3cr3t-pw"}, status);
  ASSERT_EQ(status, 0);
  LibmodbusTcpServer device(Fill);
  MosquittoBroker broker(MosquittoBroker::Options{.passwordFile = passwords});
  const std::string file = WriteStructureFile(dir, {PumpStructure(device.port())});
  for (const AuthCase& c : {AuthCase{"right", "s3cr3t-pw", "MQTT: connected"},
                            AuthCase{"wrong", "guess-pw", "MQTT: error: not authorised"}}) {
    SCOPED_TRACE(c.name);
    // A settings folder for each case keeps one case's password out of the next.
    TempDir home;
    CliOptions options;
    options.configHome = ConfigHome(home, std::string("mqtt_client_id=sz:\"auth\"\n"
                                                      "mqtt_username=sz:\"bridge\"\n"
                                                      "mqtt_password=sz:\"") +
                                              c.password + "\"\n");
    CliProcess child({"poll", "--structure", "Pump/1", "--file", file, "--interval", "100",
                      "--mqtt", Url(broker)},
                     options);
    // The result is checked only after the child has been stopped, so a failure shows its complete
    // output and the program does not keep running.
    const bool seen = child.WaitFor(c.expected, true, 10000);
    child.Signal(SIGINT);
    const CliResult run = child.Finish();
    EXPECT_TRUE(seen) << run.err << broker.Log();
    EXPECT_EQ(run.err.find(c.password), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(c.password), std::string::npos);
  }
  // Only the right password got its retained status to the broker.
  EXPECT_TRUE(WaitForRetained(broker, "modbus/auth/status", "offline", 5000,
                              {"-u", "bridge", "-P", "s3cr3t-pw"}));
}

// --fail-on mqtt: a refused login, a broker never reached within the connect time-out, and the
// same runs without it, which say what was not delivered and keep their status.
TEST(MqttBridge, FailOnMqttEndsWithStatusFour) {
  TempDir dir;
  const std::string passwords = (dir / "passwd").string();
  int status = -1;
  RunProgram({"mosquitto_passwd", "-b", "-c", passwords, "bridge", "s3cr3t-pw"}, status);
  ASSERT_EQ(status, 0);
  LibmodbusTcpServer device(Fill);
  MosquittoBroker broker(MosquittoBroker::Options{.passwordFile = passwords});
  const std::string file = WriteStructureFile(dir, {PumpStructure(device.port())});
  // A free port has no listener, so this URL stands for a broker that cannot be reached.
  const std::string nowhere = "tcp://127.0.0.1:" + std::to_string(FreePort());
  // Each row pairs a broker and login with the exit status and a text expected in the error
  // output. The rows with status 1 show that an MQTT failure changes the status only on request.
  const struct {
    const char* name;
    std::string url;
    const char* password;
    bool failOn;
    int status;
    const char* err;
  } cases[] = {
      {"refused login", Url(broker), "guess-pw", true, 4, "not authorised"},
      {"not reached", nowhere, "s3cr3t-pw", true, 4, "not reached within 1 s"},
      {"not reached, without --fail-on", nowhere, "s3cr3t-pw", false, 1, "were not delivered"},
      {"delivered", Url(broker), "s3cr3t-pw", true, 1, "MQTT: connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    CliOptions options;
    // The time-out is cut to 1 s so that it runs out while the poll is still going.
    options.configHome = ConfigHome(home, std::string("mqtt_client_id=sz:\"fail\"\n"
                                                      "mqtt_connect_timeout_s=dword:1\n"
                                                      "mqtt_username=sz:\"bridge\"\n"
                                                      "mqtt_password=sz:\"") +
                                              c.password + "\"\n");
    // Six cycles 400 ms apart take about 2 s, longer than the connect time-out of 1 s.
    std::vector<std::string> args = {"poll", "--structure", "Pump/1", "--file", file, "--interval",
                                     "400",  "--cycles",    "6",      "--mqtt", c.url};
    if (c.failOn) args.insert(args.end(), {"--fail-on", "mqtt"});
    const CliResult run = RunCli(args, options);
    // Status 1 where the run ends by itself: the structure's "Bad" detail fails its read.
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// A CA and a server certificate for 127.0.0.1, made with openssl.
bool MakeCertificates(const TempDir& dir) {
  const std::string d = dir.path().string();
  // The client connects by IP address, so the certificate has to name that address as an
  // alternative name of type IP.
  std::ofstream(dir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  // The order matters: the last step signs the server's request with the CA's key, so both must
  // exist by then. The -nodes option leaves the keys without a passphrase, which nobody could type
  // here.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Tessivo Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.crt"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       d + "/server.key", "-out", d + "/server.csr"},
      {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey",
       d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.cnf", "-out",
       d + "/server.crt"},
  };
  for (const auto& step : steps) {
    int status = -1;
    RunProgram(step, status);
    // Stops at the first failing step, as the later ones build on its files.
    if (status != 0) return false;
  }
  return true;
}

// Checks that the CA file setting makes the broker's certificate acceptable under both TLS
// schemes, and that the connection fails without it.
TEST(MqttBridge, TlsWithTheCaFileSettingAndWithoutIt) {
  TempDir certs;
  ASSERT_TRUE(MakeCertificates(certs));
  const std::string d = certs.path().string();
  // The CA file serves the broker and also the mosquitto clients, which get it through ClientArgs.
  MosquittoBroker broker(MosquittoBroker::Options{
      .caFile = d + "/ca.crt", .certFile = d + "/server.crt", .keyFile = d + "/server.key"});
  LibmodbusTcpServer device(Fill);
  TempDir dir;
  const std::string file = WriteStructureFile(dir, {PumpStructure(device.port())});
  // One connection attempt; caLine is a complete settings line, or empty to leave the setting out.
  struct TlsCase {
    const char* name;
    std::string caLine;
    const char* scheme;
    const char* expected;
  };
  // The last case uses the same broker and certificate as the others, so only the missing CA
  // setting can account for its TLS error.
  for (const TlsCase& c :
       {TlsCase{"CA file, mqtts", "mqtt_ca_file=sz:\"" + d + "/ca.crt\"\n", "mqtts",
                "MQTT: connected"},
        TlsCase{"CA file, ssl", "mqtt_ca_file=sz:\"" + d + "/ca.crt\"\n", "ssl", "MQTT: connected"},
        TlsCase{"system store does not know the CA", "", "mqtts", "MQTT: error: TLS"}}) {
    SCOPED_TRACE(c.name);
    TempDir home;
    CliOptions options;
    options.configHome = ConfigHome(home, "mqtt_client_id=sz:\"tls\"\n" + c.caLine);
    CliProcess child({"poll", "--structure", "Pump/1", "--file", file, "--interval", "100",
                      "--mqtt", Url(broker, c.scheme)},
                     options);
    const bool seen = child.WaitFor(c.expected, true, 10000);
    child.Signal(SIGINT);
    const CliResult run = child.Finish();
    EXPECT_TRUE(seen) << run.err << broker.Log();
  }
  // Values are retained, so the reading from the successful cases is still there after the program
  // has ended. It is fetched over TLS as well.
  EXPECT_TRUE(WaitForRetained(broker, "modbus/tls/Pump_1/Temp", "21.5", 5000));
}

}  // namespace
