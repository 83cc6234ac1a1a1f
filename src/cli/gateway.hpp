// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/mqtt_client.hpp"
#include "model/modbus_structure.hpp"
#include "model/structure_store.hpp"
#include "monitoring/poll_link.hpp"
#include "settings/app_settings.hpp"
#include "wiring/mqtt_feed.hpp"

struct GatewayConfig {
  MqttFeedConfig feed;      // base, QoS, per-value topics
  std::string node;         // the discovery node id
  bool writes = false;      // set topics write details marked writable
  bool discovery = false;   // Home Assistant configs
  uint32_t intervalMs = 0;  // 0: each structure's own interval (1000 ms when it has none)
  AppSettings settings;     // the Communication values of each device's connection
  std::function<void(const std::string&)> log;  // one line, no line end; any thread
};

// Many structures polled at once on the shared links (one connection and thread per TCP
// endpoint or serial line, structures of one link read in turn), all published through one
// MQTT client and one MqttFeed: data, availability, meta, writes from the set topics, Home
// Assistant discovery and the statistics. Apply, Retry and Stop run on one thread (the
// command's); set messages are carried out on a writer thread of their own, in arrival order.
class Gateway {
 public:
  Gateway(mqtt::Client& client, GatewayConfig config);
  ~Gateway();  // Stop
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Polls exactly these from now on: a structure new by name starts, one gone stops (offline,
  // its discovery configs removed), one changed in any way starts again; the others run on
  // untouched. Structures without details are not polled.
  void Apply(const std::vector<Modbus::ModbusStructure>& structures);
  // Publishes base/stats (retained) and starts the next window of latencies.
  void PublishStats();
  // A link whose first connect failed is tried again, 1 s doubling up to reconnect_max_s
  // (after that first success, the link itself reconnects). Call about once a second.
  void Retry();
  // Stops every poll (each structure goes offline) and the writer thread; the client is left
  // running so that the caller flushes and stops it.
  void Stop();

  // The set topic's message, from the client's thread: queued for the writer.
  void OnMessage(const mqtt::Message& message);

  size_t PollCount() const;

 private:
  struct Poll;
  void StartPoll(const std::shared_ptr<Poll>& poll);
  void StopPoll(Poll& poll);
  void WriterLoop();
  void Write(const mqtt::Message& message);
  bool CarryOut(const std::string& structureLevel, const std::string& detailLevel,
                const std::string& payload, std::string& error);
  void UpdateDiscovery();
  std::string DiscoveryFilter() const;  // this node's configs, for the sweep at the start

  mqtt::Client& client_;
  const GatewayConfig config_;
  StructureStore store_;  // the polled structures, for the feed
  MqttFeed feed_;
  LinkRegistry links_;  // after the feed: its threads feed it until they are gone
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;  // guards polls_ (the writer looks polls up while Apply changes it)
  std::map<std::string, std::shared_ptr<Poll>> polls_;  // by the structure's topic level
  // Configs published and not removed; retained configs of this node seen before the first
  // UpdateDiscovery, to be checked against it. Guarded by discoveryMutex_ (the client's thread
  // reads them).
  std::mutex discoveryMutex_;
  std::set<std::string> discoveryTopics_;
  std::set<std::string> retainedSeen_;
  bool discoveryKnown_ = false;
  int32_t nextId_ = 1;  // Apply's thread only

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<mqtt::Message> queue_;
  bool stopping_ = false;
  std::thread writer_;
};
