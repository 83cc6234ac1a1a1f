// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// A private mosquitto on 127.0.0.1 with its own configuration file in a temp dir, never the
// system's service. Ended by the test only through its own pid.
class MosquittoBroker {
 public:
  struct Options {
    std::string passwordFile = {};                         // anonymous clients refused when set
    std::string caFile = {}, certFile = {}, keyFile = {};  // TLS listener when set
  };
  MosquittoBroker();
  explicit MosquittoBroker(Options options);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts it (again, on the same port) and waits until it accepts connections.
  bool Start();
  void Stop();  // SIGTERM, then waits for it
  uint16_t port() const { return port_; }
  // "-h 127.0.0.1 -p <port>" plus what a client needs for this broker.
  std::vector<std::string> ClientArgs() const;
  std::string Log() const;  // what the broker wrote, for failure messages

 private:
  Options options_;
  TempDir dir_;
  uint16_t port_ = 0;
  int pid_ = -1;
};

// mosquitto_sub in the background, "%r %t %p" per message (retain flag, topic, payload) into a
// file, bounded by -W seconds.
class Subscriber {
 public:
  Subscriber(const MosquittoBroker& broker, const std::string& topic, int seconds,
             std::vector<std::string> extra = {});
  ~Subscriber();
  // Publishes a marker until the subscriber shows it: from then on it receives everything.
  bool WaitReady(const MosquittoBroker& broker, int timeoutMs);
  // Waits until a line contains text `count` times (or the deadline).
  bool WaitForLines(const std::string& text, size_t count, int timeoutMs);
  std::vector<std::string> Lines() const;
  void End();  // SIGTERM by pid, waits

 private:
  TempDir dir_;
  std::string file_;
  std::string marker_;
  int pid_ = -1;
};

// The retained messages under a topic filter as "%r %t %p" lines (each with retain flag 1).
std::vector<std::string> RetainedMessages(const MosquittoBroker& broker, const std::string& topic,
                                          std::vector<std::string> extra = {});
// Waits until the retained payload of one topic is `payload`; false at the deadline.
bool WaitForRetained(const MosquittoBroker& broker, const std::string& topic,
                     const std::string& payload, int timeoutMs,
                     std::vector<std::string> extra = {});
