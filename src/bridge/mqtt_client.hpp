// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/wake_event.hpp"

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

struct Message {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

struct ClientConfig {
  std::string host = "localhost";
  int port = 1883;
  bool tls = false;
  std::string caFile;  // TLS: empty means the system's CA store
  std::string clientId;
  std::string username;     // empty: no credentials
  std::string password;     // never logged
  std::string statusTopic;  // "online" after connecting, "offline" as the will and on Stop
  size_t bufferLimit = 10000;
  int minBackoffMs = 1000;
  int maxBackoffMs = 60000;
};

enum class State { Stopped, Connecting, Connected, Reconnecting, Error };

struct Status {
  State state = State::Stopped;
  int retryInS = 0;   // Reconnecting: the wait before the next attempt
  std::string error;  // Error: why the broker refused or TLS failed
  bool operator==(const Status&) const = default;
};

// "MQTT: connected" / "MQTT: verbunden", "MQTT: reconnecting in 8 s", "MQTT: error: ...".
std::string StatusText(const Status& status);

// The MQTT library's version ("2.0.11"), opening the library if need be; empty when this build
// or this system has none.
std::string LibraryVersion();

// An MQTT 3.1.1 client on a thread of its own (libmosquitto, keep-alive 60 s). Publish only
// enqueues, from any thread; the thread connects asynchronously, reconnects with a back-off of
// 1 s doubling to 60 s, and sends the buffer in order. A message leaves the buffer when the
// broker acknowledged it (QoS 1/2) or it was written (QoS 0); what a lost session had not
// finished is sent again by the next one, each session on a fresh client instance. The buffer
// holds bufferLimit messages: beyond that the oldest go, counted in Dropped().
class Client {
 public:
  Client();
  ~Client();  // Stop
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One line per change of state, on the client's thread (the protocol log). Set before Start.
  std::function<void(const std::string&)> logCallback;

  // Each message of a subscription, on the client's thread: it must only hand it on (a write to
  // a device would hold up every publish). Set before Start.
  std::function<void(const Message&)> messageCallback;

  // Subscribes the filter now when connected and again after every connect. Any thread.
  void Subscribe(const std::string& filter, int qos);

  // Starts the thread; false when it is running already or cannot be created, and false with
  // the state Error and a log line when the MQTT library cannot be loaded.
  bool Start(ClientConfig config);
  // Publishes "offline" to the status topic, gives the buffer up to flushMs to drain, then
  // disconnects cleanly (so the broker sends no will) and joins the thread.
  void Stop(int flushMs = 1000);
  bool IsRunning() const { return thread_.joinable(); }

  void Publish(Message message);
  // Sent now when connected, and again right after every connect (after "online"); replaces
  // the message with the same key. For the structure's meta data.
  void PublishLatched(const std::string& key, Message message);
  // Forgets a latched message: it is not sent again after a connect.
  void Unlatch(const std::string& key);

  Status CurrentStatus() const;
  uint64_t Dropped() const { return dropped_.load(); }
  // Messages of the buffer the broker acknowledged (QoS 1/2) or that were written (QoS 0).
  uint64_t Delivered() const { return delivered_.load(); }
  size_t Buffered() const;

 private:
  void Run();
  bool Begin();       // a fresh client instance and an asynchronous connect
  void EndSession();  // drops the instance; what it had not finished is sent again later
  // One turn of the loop: up to 20 ms on the socket, cut short by a publish.
  int Turn();
  void HandOver();  // buffered messages not yet given to this instance, in order
  void SendDirect(const Message& message);
  void SendLatched(bool all);  // all: after a connect; else only those changed since
  void Acknowledged(int mid);
  void SetStatus(Status status);
  void CleanStop(int flushMs);

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const ::mosquitto_message* message);
  void SendSubscriptions(bool all);

  ClientConfig config_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> flushMs_{1000};
  platform::WakeEvent wake_;

  mutable std::mutex mutex_;            // guards the members up to status_
  std::map<uint64_t, Message> buffer_;  // by arrival, oldest first
  size_t bufferLimit_ = 10000;
  uint64_t nextSeq_ = 1;
  std::map<std::string, Message> latched_;
  std::set<std::string> latchedDirty_;
  std::map<std::string, int> subscriptions_;  // filter -> QoS
  bool subscriptionsDirty_ = false;
  Status status_;

  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> delivered_{0};

  // Client thread only.
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  bool lost_ = false;
  // The broker's CONNACK refusal code, or one of the two below when the session failed earlier.
  int refusedRc_ = 0;
  static constexpr int kTlsSetupFailed = -1;      // the CA file or the system store unusable
  static constexpr int kTlsHandshakeFailed = -2;  // the broker's certificate not accepted
  uint64_t handedUpTo_ = 0;  // every buffered seq below this is with the current instance
  std::unordered_map<int, uint64_t> inFlight_;  // mid -> seq
  int publishingMid_ = -1;                      // the mid of the publish call in progress
  uint64_t publishingSeq_ = 0;
  bool publishingBuffered_ = false;
  uint64_t droppedLogged_ = 0;
};

}  // namespace mqtt
