// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/mosquitto_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/wait.hpp"

// Runs the mosquitto programs as child processes for the bridge tests. The broker writes its
// configuration once, starts on a free loopback port and can be stopped and started again there; a
// Subscriber collects messages in a file that the waiting methods read again and again.
// RetainedMessages and WaitForRetained run a short-lived client instead. A Subscriber has to pass
// WaitReady before a test publishes what it must not miss.
extern char** environ;

namespace {

// Binds to port 0, which makes the kernel pick a free port, and reads the number back. Gives 0 if
// either call fails.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A completed TCP connect is the whole check: nothing is sent, and no MQTT or TLS handshake takes
// place.
bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Takes args by value because argv needs writable char pointers, which stay valid as long as the
// strings here do. Returns the pid, or -1 if the spawn failed.
int Spawn(std::vector<std::string> args, const std::string& outFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the file at each spawn, so after a broker restart Log shows the latest run
  // only.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: stdout must already point to the file when
  // stderr is made its copy.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The argument array must end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The guard matters because kill treats 0 and -1 as groups of processes, not as one child. Waiting
// reaps the child, and setting pid to -1 makes a second call harmless, as when a destructor
// follows Stop or End.
void EndChild(int& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A file that does not exist yet reads as empty text, so the waiting methods can poll before the
// child has written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty text gives no lines; a last line without a newline is returned as well.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options()) {}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  // The port is chosen once and written into the configuration, so a restarted broker is found at
  // the same address.
  port_ = FreeLoopbackPort();
  std::ofstream conf(dir_ / "mosquitto.conf");
  // Without persistence a restarted broker has forgotten its retained messages and sessions.
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "persistence false\n"
       << "log_dest stdout\n";
  // Started as root, mosquitto would become the user "mosquitto" and lose the test's files.
  if (const passwd* me = ::getpwuid(::getuid())) conf << "user " << me->pw_name << "\n";
  if (options_.passwordFile.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    conf << "allow_anonymous false\npassword_file " << options_.passwordFile << "\n";
  }
  if (!options_.certFile.empty()) {
    conf << "cafile " << options_.caFile << "\ncertfile " << options_.certFile << "\nkeyfile "
         << options_.keyFile << "\n";
  }
  // Closing flushes the text to disk before the broker reads it.
  conf.close();
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
}

bool MosquittoBroker::Start() {
  // A second call while a broker is held starts no other one, which would find the port taken.
  if (pid_ > 0) return true;
  pid_ = Spawn({"mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
               (dir_ / "mosquitto.log").string());
  // The spawn returns before the broker listens, so connecting is tried every 20 ms for up to 5 s.
  return WaitUntil([&] { return Accepts(port_); }, std::chrono::seconds(5),
                   std::chrono::milliseconds(20));
}

void MosquittoBroker::Stop() {
  EndChild(pid_);
}

// Adds the CA file only for a TLS broker. User and password are not included; callers pass them as
// extra arguments.
std::vector<std::string> MosquittoBroker::ClientArgs() const {
  std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port_)};
  if (!options_.certFile.empty()) {
    args.insert(args.end(), {"--cafile", options_.caFile});
  }
  return args;
}

std::string MosquittoBroker::Log() const {
  return ReadFile((dir_ / "mosquitto.log").string());
}

Subscriber::Subscriber(const MosquittoBroker& broker, const std::string& topic, int seconds,
                       std::vector<std::string> extra) {
  file_ = (dir_ / "sub.out").string();
  // The pid and the object's address keep the markers of subscribers living at the same time
  // apart, so none takes another's marker for its own.
  marker_ = "tessivo-test/ready/" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this));
  std::vector<std::string> args = {"mosquitto_sub"};
  const auto client = broker.ClientArgs();
  args.insert(args.end(), client.begin(), client.end());
  args.insert(args.end(), extra.begin(), extra.end());
  // The marker is a second subscription of the same client, so its arrival proves that the client
  // is connected and receiving. Lines filters it out again.
  args.insert(args.end(),
              {"-t", topic, "-t", marker_, "-F", "%r %t %p", "-W", std::to_string(seconds)});
  pid_ = Spawn(args, file_);
}

Subscriber::~Subscriber() {
  End();
}

bool Subscriber::WaitReady(const MosquittoBroker& broker, int timeoutMs) {
  std::vector<std::string> args = {"mosquitto_pub"};
  const auto client = broker.ClientArgs();
  args.insert(args.end(), client.begin(), client.end());
  args.insert(args.end(), {"-t", marker_, "-m", "ready"});
  // Each round publishes the marker again and gives it 200 ms to arrive.
  return WaitUntil(
      [&] {
        // A marker published before the subscription stands is lost, as it is not retained; hence
        // the repetition. The status is not looked at, since only the arrival counts.
        int status = -1;
        RunProgram(args, status);
        return WaitForLines(marker_, 1, 200);
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0));
}

// Reads the whole file anew in each round, so earlier lines count too: to see a second "online",
// ask for a count of 2. A line counts once however often it contains the text.
bool Subscriber::WaitForLines(const std::string& text, size_t count, int timeoutMs) {
  return WaitUntil(
      [&] {
        size_t n = 0;
        for (const std::string& line : SplitLines(ReadFile(file_))) {
          n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n >= count;
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
}

std::vector<std::string> Subscriber::Lines() const {
  std::vector<std::string> lines;
  for (std::string& line : SplitLines(ReadFile(file_))) {
    if (line.find(marker_) == std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

void Subscriber::End() {
  EndChild(pid_);
}

std::vector<std::string> RetainedMessages(const MosquittoBroker& broker, const std::string& topic,
                                          std::vector<std::string> extra) {
  std::vector<std::string> args = {"mosquitto_sub"};
  const auto client = broker.ClientArgs();
  args.insert(args.end(), client.begin(), client.end());
  args.insert(args.end(), extra.begin(), extra.end());
  // The client ends by its one-second time-out and not after a number of messages, so its exit
  // status is not checked.
  args.insert(args.end(), {"-t", topic, "--retained-only", "-F", "%r %t %p", "-W", "1"});
  int status = -1;
  return SplitLines(RunProgram(args, status));
}

bool WaitForRetained(const MosquittoBroker& broker, const std::string& topic,
                     const std::string& payload, int timeoutMs, std::vector<std::string> extra) {
  // The leading 1 is the retain flag: topic "a/b" with payload "online" must give exactly "1 a/b
  // online".
  const std::string wanted = "1 " + topic + " " + payload;
  // No pause between the rounds: each one waits a second for the broker's retained messages.
  return WaitUntil(
      [&] {
        for (const std::string& line : RetainedMessages(broker, topic, extra)) {
          if (line == wanted) return true;
        }
        return false;
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0));
}
