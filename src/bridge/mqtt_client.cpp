// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/mqtt_client.hpp"

#ifdef _WIN32
#include <winsock2.h>
#endif
#include <mosquitto.h>

#ifndef _WIN32
#include <poll.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/shared_library_posix.hpp"
#include "text/language.hpp"

namespace mqtt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs one MQTT connection at a time on a thread of its own, through a libmosquitto that is opened
// at run time. Other threads only change the buffer, the latched messages and the subscriptions
// under mutex_ and then signal wake_; Run picks the changes up and makes the calls that send them.
// Each pass of Run connects if there is no session, sends what is waiting, and lets Turn drive the
// socket. The library's callbacks run inside those calls, on the same thread, and leave flags that
// Run acts on afterwards. Start must come first, and Stop joins the thread.
constexpr int kKeepAliveS = 60;
// A connect that has not been answered by then is given up and tried again.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// How long one turn of the loop may sleep before it looks at the buffer again.
constexpr int kLoopWaitMs = 20;
// A connected loop waits on the broker's socket and the wake event, which every publish, subscribe
// and stop signals: it wakes by itself only for the library's keep-alive.
constexpr int kIdleWaitMs = 1000;

// The library is opened on first use instead of being linked: most runs of tessivo-cli never
// publish, and resolving libmosquitto with libssl and libcrypto at every start cost more than a
// whole `read`. Tests build this file once more with a name that does not exist.
#ifndef TESSIVO_LIBMOSQUITTO_SONAME
#ifdef _WIN32
// Beside the exe, with the OpenSSL DLLs it needs.
#define TESSIVO_LIBMOSQUITTO_SONAME "mosquitto.dll"
#else
#define TESSIVO_LIBMOSQUITTO_SONAME "libmosquitto.so.1"
#endif
#endif
constexpr const char* kSoname = TESSIVO_LIBMOSQUITTO_SONAME;

// Each pointer takes its type from the declaration in mosquitto.h, so a changed signature fails to
// compile instead of being called wrongly. Naming the functions inside decltype creates no link
// dependency.
struct Mosquitto {
  platform::SharedLibrary library{kSoname, "libmosquitto1"};
  decltype(&::mosquitto_lib_init) mosquitto_lib_init = nullptr;
  decltype(&::mosquitto_lib_version) mosquitto_lib_version = nullptr;
  decltype(&::mosquitto_new) mosquitto_new = nullptr;
  decltype(&::mosquitto_destroy) mosquitto_destroy = nullptr;
  decltype(&::mosquitto_int_option) mosquitto_int_option = nullptr;
  decltype(&::mosquitto_connect_callback_set) mosquitto_connect_callback_set = nullptr;
  decltype(&::mosquitto_disconnect_callback_set) mosquitto_disconnect_callback_set = nullptr;
  decltype(&::mosquitto_publish_callback_set) mosquitto_publish_callback_set = nullptr;
  decltype(&::mosquitto_will_set) mosquitto_will_set = nullptr;
  decltype(&::mosquitto_username_pw_set) mosquitto_username_pw_set = nullptr;
  decltype(&::mosquitto_tls_set) mosquitto_tls_set = nullptr;
  decltype(&::mosquitto_connect_async) mosquitto_connect_async = nullptr;
  decltype(&::mosquitto_publish) mosquitto_publish = nullptr;
  decltype(&::mosquitto_loop) mosquitto_loop = nullptr;
  decltype(&::mosquitto_socket) mosquitto_socket = nullptr;
  decltype(&::mosquitto_want_write) mosquitto_want_write = nullptr;
  decltype(&::mosquitto_loop_read) mosquitto_loop_read = nullptr;
  decltype(&::mosquitto_loop_write) mosquitto_loop_write = nullptr;
  decltype(&::mosquitto_loop_misc) mosquitto_loop_misc = nullptr;
  decltype(&::mosquitto_disconnect) mosquitto_disconnect = nullptr;
  decltype(&::mosquitto_subscribe) mosquitto_subscribe = nullptr;
  decltype(&::mosquitto_message_callback_set) mosquitto_message_callback_set = nullptr;
  // The pointers are called without a null check elsewhere, so this must be true before any of
  // them is used. Start asks before it creates the thread, which covers everything that runs on
  // it.
  bool Usable() const { return library.Usable(); }
};

Mosquitto Load() {
  Mosquitto api;
// One token gives both the symbol's name as a string and the member it fills, so the two cannot
// drift apart. A new function needs a member above and a line here.
#define TESSIVO_RESOLVE(name) api.library.Resolve(#name, api.name)
  TESSIVO_RESOLVE(mosquitto_lib_init);
  TESSIVO_RESOLVE(mosquitto_lib_version);
  TESSIVO_RESOLVE(mosquitto_new);
  TESSIVO_RESOLVE(mosquitto_destroy);
  TESSIVO_RESOLVE(mosquitto_int_option);
  TESSIVO_RESOLVE(mosquitto_connect_callback_set);
  TESSIVO_RESOLVE(mosquitto_disconnect_callback_set);
  TESSIVO_RESOLVE(mosquitto_publish_callback_set);
  TESSIVO_RESOLVE(mosquitto_will_set);
  TESSIVO_RESOLVE(mosquitto_username_pw_set);
  TESSIVO_RESOLVE(mosquitto_tls_set);
  TESSIVO_RESOLVE(mosquitto_connect_async);
  TESSIVO_RESOLVE(mosquitto_publish);
  TESSIVO_RESOLVE(mosquitto_loop);
  TESSIVO_RESOLVE(mosquitto_socket);
  TESSIVO_RESOLVE(mosquitto_want_write);
  TESSIVO_RESOLVE(mosquitto_loop_read);
  TESSIVO_RESOLVE(mosquitto_loop_write);
  TESSIVO_RESOLVE(mosquitto_loop_misc);
  TESSIVO_RESOLVE(mosquitto_disconnect);
  TESSIVO_RESOLVE(mosquitto_subscribe);
  TESSIVO_RESOLVE(mosquitto_message_callback_set);
#undef TESSIVO_RESOLVE
  // Once, before the first client of the process.
  if (api.Usable()) api.mosquitto_lib_init();
  return api;
}

// Loaded and initialised once, on whichever thread asks first; read-only afterwards.
const Mosquitto& Lib() {
  static const Mosquitto api = Load();
  return api;
}

// The CONNACK codes of MQTT 3.1.1.
std::string RefusalText(int rc) {
  switch (rc) {
    case 1:
      return Tr("unacceptable protocol version", "Protokollversion nicht akzeptiert");
    case 2:
      return Tr("client id rejected", "Client-ID abgelehnt");
    case 3:
      return Tr("broker unavailable", "Broker nicht verfügbar");
    case 4:
      return Tr("bad user name or password", "falscher Benutzername oder falsches Passwort");
    case 5:
      return Tr("not authorised", "nicht autorisiert");
  }
  // Codes outside the table keep their number: 7 gives "refused (code 7)".
  return Tr("refused (code ", "abgelehnt (Code ") + std::to_string(rc) + ")";
}

}  // namespace

Client::Client() = default;

Client::~Client() {
  // A thread that is still joinable would end the process when its std::thread is destroyed. A
  // flush time of 0 keeps the destructor from waiting for the buffer to drain.
  Stop(0);
}

std::string LibraryVersion() {
  const Mosquitto& lib = Lib();
  if (!lib.Usable()) return {};
  int major = 0;
  int minor = 0;
  int revision = 0;
  lib.mosquitto_lib_version(&major, &minor, &revision);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

bool Client::Start(ClientConfig config) {
  // The running thread reads config_ without a lock, so it may be replaced only while there is no
  // thread.
  if (thread_.joinable()) return false;
  config_ = std::move(config);
  if (!Lib().Usable()) {
    // Said on every attempt, not only when the state changes: each start fails on its own.
    const Status status{State::Error, 0, Lib().library.Problem()};
    {
      std::lock_guard lock(mutex_);
      status_ = status;
    }
    if (logCallback) logCallback(StatusText(status));
    return false;
  }
  {
    // Producers may already be publishing into the buffer.
    std::lock_guard lock(mutex_);
    // At least 1: with a limit of 0 the loop in Publish would go on erasing from an empty buffer.
    bufferLimit_ = std::max<size_t>(config_.bufferLimit, 1);
  }
  stopping_ = false;
  // Clearing an old signal loses no message: what was published before the start is still in
  // buffer_, and Run looks there before it waits on a connected session.
  wake_.Clear();
  try {
    thread_ = std::thread(&Client::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Does nothing without a thread, so a second call is harmless. It must not be called from
// logCallback or messageCallback, because the client's thread would then be joining itself.
void Client::Stop(int flushMs) {
  if (!thread_.joinable()) return;
  // Stored before stopping_, so that Run finds the new flush time once it has seen the stop.
  flushMs_ = flushMs;
  stopping_ = true;
  wake_.Signal();
  thread_.join();
}

void Client::Publish(Message message) {
  std::lock_guard lock(mutex_);
  // Makes room from the oldest end: with a limit of 3 and messages 1, 2 and 3 waiting, 1 goes and
  // the new one becomes 4. It is a loop because a restart may have lowered the limit below what is
  // already buffered. A message already handed to the library can go too; its later
  // acknowledgement then finds nothing to erase and does not count as delivered.
  while (buffer_.size() >= bufferLimit_) {
    buffer_.erase(buffer_.begin());
    ++dropped_;
  }
  buffer_.emplace(nextSeq_++, std::move(message));
  // Wakes the loop, so a message does not wait out a turn.
  wake_.Signal();
}

// Keeps one message for each key, so two changes made before the client's thread looks are sent as
// one, the later. The key is marked dirty under the same lock as the message, so SendLatched never
// sees one without the other.
void Client::PublishLatched(const std::string& key, Message message) {
  {
    std::lock_guard lock(mutex_);
    latched_[key] = std::move(message);
    latchedDirty_.insert(key);
  }
  wake_.Signal();
}

void Client::Unlatch(const std::string& key) {
  std::lock_guard lock(mutex_);
  latched_.erase(key);
  latchedDirty_.erase(key);
}

void Client::Subscribe(const std::string& filter, int qos) {
  {
    std::lock_guard lock(mutex_);
    subscriptions_[filter] = qos;
    subscriptionsDirty_ = true;
  }
  wake_.Signal();
}

// Copies the filters under the lock and calls the library after releasing it, so Subscribe does
// not wait for a socket write. The flag is cleared in the same locked section as the copy: a
// filter added later sets it again and is sent on the next pass.
void Client::SendSubscriptions(bool all) {
  std::vector<std::pair<std::string, int>> filters;
  {
    std::lock_guard lock(mutex_);
    if (!all && !subscriptionsDirty_) return;
    subscriptionsDirty_ = false;
    filters.assign(subscriptions_.begin(), subscriptions_.end());
  }
  // Subscribing again to a filter the session has is harmless: the broker replaces it.
  for (const auto& [filter, qos] : filters) {
    Lib().mosquitto_subscribe(mosq_, nullptr, filter.c_str(), qos);
  }
}

Status Client::CurrentStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Counts messages handed to the library but not yet acknowledged as well as those still waiting,
// which is why CleanStop can take 0 to mean that everything is out.
size_t Client::Buffered() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

void Client::SetStatus(Status status) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged status gives no log line. The callback further down is called without the lock,
    // so it may ask for CurrentStatus itself.
    if (status_ == status) return;
    status_ = status;
  }
  std::string line = StatusText(status);
  const uint64_t dropped = dropped_.load();
  // Reports only the drops since the last such line: with 5 already logged and 8 in total, it says
  // 3.
  if (status.state == State::Connected && dropped != droppedLogged_) {
    line += Tr(" (", " (") + std::to_string(dropped - droppedLogged_) +
            Tr(" messages dropped while away)", " Nachrichten in der Pause verworfen)");
    droppedLogged_ = dropped;
  }
  if (logCallback) logCallback(line);
}

// Sets up a session from nothing; the flags of the previous one are reset first because Run judges
// the new one by them. On false the instance may already exist, and the caller has to release it
// with EndSession.
bool Client::Begin() {
  connected_ = false;
  lost_ = false;
  refusedRc_ = 0;
  handedUpTo_ = 0;
  inFlight_.clear();
  // The true asks for a clean session, so the broker remembers no subscriptions and Run sends them
  // again after each connect. The last argument comes back to the callbacks as self.
  mosq_ = Lib().mosquitto_new(config_.clientId.c_str(), true, this);
  if (!mosq_) return false;
  Lib().mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Each publish goes out as it comes; Nagle would hold it for the broker's delayed ACK.
  Lib().mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  Lib().mosquitto_connect_callback_set(mosq_, &Client::OnConnect);
  Lib().mosquitto_disconnect_callback_set(mosq_, &Client::OnDisconnect);
  Lib().mosquitto_publish_callback_set(mosq_, &Client::OnPublish);
  Lib().mosquitto_message_callback_set(mosq_, &Client::OnMessage);
  static constexpr char kOffline[] = "offline";
  // The will travels in the CONNECT packet, so it has to be set before connecting. The length
  // leaves out the terminating zero: 7 bytes for "offline". Retained, it replaces the retained
  // "online" on the same topic.
  Lib().mosquitto_will_set(mosq_, config_.statusTopic.c_str(), sizeof kOffline - 1, kOffline, 1,
                           true);
  if (!config_.username.empty()) {
    Lib().mosquitto_username_pw_set(mosq_, config_.username.c_str(),
                                    config_.password.empty() ? nullptr : config_.password.c_str());
  }
  if (config_.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (config_.caFile.empty()) {
      rc = Lib().mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = Lib().mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      refusedRc_ = kTlsSetupFailed;
      return false;
    }
  }
  // On loopback the TCP connect may complete at once, and the TLS handshake (and its failure)
  // with it, inside this call; otherwise the handshake fails later, in the loop.
  const int rc =
      Lib().mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port, kKeepAliveS);
  // Other failures leave refusedRc_ at 0, which Run reports as an ordinary reconnect instead of an
  // error.
  if (rc == MOSQ_ERR_TLS) refusedRc_ = kTlsHandshakeFailed;
  return rc == MOSQ_ERR_SUCCESS;
}

// Also fits after a failed Begin, with or without an instance. The mids belong to the destroyed
// instance, so inFlight_ goes with it, while buffer_ stays. With handedUpTo_ back at 0 the next
// session starts again from the oldest message left, so a message whose acknowledgement was lost
// may reach the broker twice.
void Client::EndSession() {
  if (mosq_) Lib().mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
  inFlight_.clear();
  handedUpTo_ = 0;
}

// For messages that are not in buffer_: the mid is not entered in inFlight_, and
// publishingBuffered_ is off so that a callback during the call is not taken for a buffered
// message. The result is not needed for latched messages, as the next connect sends them again.
void Client::SendDirect(const Message& message) {
  int mid = 0;
  publishingBuffered_ = false;
  Lib().mosquitto_publish(mosq_, &mid, message.topic.c_str(),
                          static_cast<int>(message.payload.size()), message.payload.data(),
                          message.qos, message.retain);
}

void Client::SendLatched(bool all) {
  std::vector<Message> messages;
  {
    std::lock_guard lock(mutex_);
    if (!all && latchedDirty_.empty()) return;
    for (const auto& [key, message] : latched_) {
      if (all || latchedDirty_.count(key)) messages.push_back(message);
    }
    // Also right when all is set, since every changed message has just been copied. A change made
    // after the lock is released marks its key again.
    latchedDirty_.clear();
  }
  for (const Message& message : messages) SendDirect(message);
}

// Works through buffer_ in order of seq, starting at handedUpTo_. With messages 1 to 300 waiting,
// the first batch is 1 to 256 and moves the mark to 257, the second is 257 to 300 and moves it to
// 301, and the third is empty and ends the loop. Gaps left by dropped messages do no harm, because
// lower_bound takes the next seq there is.
void Client::HandOver() {
  // Copied out in small batches, so that Publish never waits for a socket write.
  for (;;) {
    std::vector<std::pair<uint64_t, Message>> batch;
    {
      std::lock_guard lock(mutex_);
      for (auto it = buffer_.lower_bound(handedUpTo_); it != buffer_.end() && batch.size() < 256;
           ++it) {
        batch.emplace_back(it->first, it->second);
      }
      if (batch.empty()) return;
      // Moved before the batch is sent. If the connection breaks halfway, the rest is not skipped:
      // EndSession sets the mark back to 0.
      handedUpTo_ = batch.back().first + 1;
    }
    for (const auto& [seq, message] : batch) {
      // Set before the call because OnPublish may run inside it. The library writes the mid
      // straight into publishingMid_, so Acknowledged can compare against it before the call has
      // returned.
      publishingBuffered_ = true;
      publishingSeq_ = seq;
      publishingMid_ = -1;
      const int rc = Lib().mosquitto_publish(mosq_, &publishingMid_, message.topic.c_str(),
                                             static_cast<int>(message.payload.size()),
                                             message.payload.data(), message.qos, message.retain);
      publishingBuffered_ = false;
      if (rc == MOSQ_ERR_SUCCESS) {
        inFlight_.emplace(publishingMid_, seq);
      } else if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
        lost_ = true;
        return;
      } else {
        // A message the broker can never take (a bad topic, too long): not kept for ever.
        std::lock_guard lock(mutex_);
        buffer_.erase(seq);
      }
    }
  }
}

void Client::Acknowledged(int mid) {
  uint64_t seq = 0;
  if (publishingBuffered_ && mid == publishingMid_) {
    // Written inside the publish call itself (QoS 0), before the mid was recorded.
    seq = publishingSeq_;
  } else {
    const auto it = inFlight_.find(mid);
    if (it == inFlight_.end()) return;
    seq = it->second;
    inFlight_.erase(it);
  }
  std::lock_guard lock(mutex_);
  // erase returns 1 or 0, so a message that was dropped from the buffer in the meantime is not
  // counted.
  delivered_ += buffer_.erase(seq);
}

void Client::OnConnect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<Client*>(self);
  if (rc != 0) {
    // Only noted here: the instance must not be destroyed from within its own callback. Run ends
    // the session once the library call has returned.
    client->refusedRc_ = rc;
    return;
  }
  client->connected_ = true;
}

void Client::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<Client*>(self)->lost_ = true;
}

void Client::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<Client*>(self)->Acknowledged(mid);
}

void Client::OnMessage(mosquitto*, void* self, const ::mosquitto_message* message) {
  auto* client = static_cast<Client*>(self);
  if (!client->messageCallback || message == nullptr || message->topic == nullptr) return;
  // The library frees its message after the callback, so topic and payload are copied. The payload
  // is taken by length and may hold zero bytes; an empty one stays an empty string.
  Message m;
  m.topic = message->topic;
  if (message->payload != nullptr && message->payloadlen > 0) {
    m.payload.assign(static_cast<const char*>(message->payload),
                     static_cast<size_t>(message->payloadlen));
  }
  m.qos = message->qos;
  m.retain = message->retain;
  client->messageCallback(m);
}

// One pass either waits for the next attempt, or opens a session if need be and runs it for one
// turn. The wait doubles with each failure up to the maximum: with 1000 and 60000 ms it goes 1, 2,
// 4, 8, 16, 32, 60 s. nextAttempt starts at the current time, so the first connect does not wait.
void Client::Run() {
  int backoffMs = config_.minBackoffMs;
  auto nextAttempt = SteadyClock::now();
  auto connectDeadline = SteadyClock::now();
  bool announced = false;  // "online" and the latched messages sent in this session
  while (!stopping_) {
    if (!mosq_) {
      const auto now = SteadyClock::now();
      if (now < nextAttempt) {
        // Messages published meanwhile signal too; they wait for the connection.
        wake_.Clear();
        // Checked between Clear and Wait. Stop sets the flag before it signals, so either the flag
        // is seen here or the signal is still there to end the wait.
        if (stopping_) break;
        // Rounded up, because a rest of less than a millisecond would become a wait of 0 and the
        // loop would spin until it was over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextAttempt - now).count();
        wake_.Wait(static_cast<int>(std::min<long long>(left, 1000)));
        continue;
      }
      SetStatus({State::Connecting, 0, {}});
      announced = false;
      if (!Begin()) {
        const int failed = refusedRc_;
        EndSession();
        if (failed == kTlsSetupFailed) {
          SetStatus({State::Error, 0,
                     Tr("cannot use the CA file ", "CA-Datei unbrauchbar: ") + config_.caFile});
        } else if (failed == kTlsHandshakeFailed) {
          SetStatus({State::Error, 0, Tr("TLS handshake failed", "TLS-Handshake fehlgeschlagen")});
        } else {
          SetStatus({State::Reconnecting, backoffMs / 1000, {}});
        }
        nextAttempt = SteadyClock::now() + std::chrono::milliseconds(backoffMs);
        backoffMs = std::min(backoffMs * 2, config_.maxBackoffMs);
        continue;
      }
      connectDeadline = SteadyClock::now() + kConnectTimeout;
    }

    // OnConnect has run but nothing has been sent yet. "online" goes first, then the latched
    // messages and the subscriptions, and HandOver sends the buffer after them. Reaching this
    // point also starts the back-off afresh.
    if (connected_ && !announced) {
      announced = true;
      backoffMs = config_.minBackoffMs;
      SendDirect({config_.statusTopic, "online", 1, true});
      SendLatched(true);
      SendSubscriptions(true);
      SetStatus({State::Connected, 0, {}});
    }
    if (connected_) {
      SendLatched(false);
      SendSubscriptions(false);
      HandOver();
    }

    // HandOver may just have found the connection gone; waiting on that socket would only delay
    // the reconnect.
    int rc = lost_ ? MOSQ_ERR_CONN_LOST : Turn();
    // Covers a broker that accepts the connection but never answers. Once connected, the deadline
    // no longer counts.
    if (rc == MOSQ_ERR_SUCCESS && !connected_ && SteadyClock::now() > connectDeadline) {
      rc = MOSQ_ERR_CONN_LOST;
    }
    if (rc == MOSQ_ERR_SUCCESS && !lost_ && refusedRc_ == 0) continue;

    const int refused = refusedRc_;
    const bool wasConnected = connected_;
    // Read before EndSession clears connected_. A TLS error in an established session counts as a
    // lost connection, not as a failed handshake.
    const bool tlsFailed = rc == MOSQ_ERR_TLS && !wasConnected;
    EndSession();
    if (stopping_) break;
    // The connect and its loss can fall into the same turn, before the announcement above has had
    // a chance to reset the back-off.
    if (wasConnected) backoffMs = config_.minBackoffMs;
    // The negative codes come from a Begin that returned false and are dealt with there, so only
    // the broker's own refusals arrive here.
    if (refused > 0) {
      SetStatus({State::Error, 0, RefusalText(refused)});
    } else if (tlsFailed) {
      SetStatus({State::Error, 0, Tr("TLS handshake failed", "TLS-Handshake fehlgeschlagen")});
    } else {
      SetStatus({State::Reconnecting, backoffMs / 1000, {}});
    }
    nextAttempt = SteadyClock::now() + std::chrono::milliseconds(backoffMs);
    backoffMs = std::min(backoffMs * 2, config_.maxBackoffMs);
  }
  CleanStop(flushMs_);
  SetStatus({State::Stopped, 0, {}});
}

// Waits for the broker's socket or the wake event, whichever comes first, and then does the
// library's reading, writing and housekeeping. Any result other than MOSQ_ERR_SUCCESS makes Run
// end the session.
int Client::Turn() {
  // The connect and its TLS handshake are left to the library's own loop.
  if (!connected_) return Lib().mosquitto_loop(mosq_, kLoopWaitMs, 1);
  const int sock = Lib().mosquitto_socket(mosq_);
  if (sock < 0) return MOSQ_ERR_NO_CONN;
  // Writability is asked for only when output is pending: an idle socket is nearly always
  // writable, and the wait would return at once every time.
  const bool wantWrite = Lib().mosquitto_want_write(mosq_);
  bool readable = false;
  bool writable = false;
  bool woken = false;
#ifdef _WIN32
  const auto broker = static_cast<SOCKET>(sock);
  const auto wake = static_cast<SOCKET>(wake_.socket());
  fd_set reads;
  fd_set writes;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_SET(broker, &reads);
  if (wantWrite) FD_SET(broker, &writes);
  FD_SET(wake, &reads);
  timeval wait{kIdleWaitMs / 1000, (kIdleWaitMs % 1000) * 1000};
  if (::select(0, &reads, &writes, nullptr, &wait) == SOCKET_ERROR) return MOSQ_ERR_ERRNO;
  readable = FD_ISSET(broker, &reads);
  writable = FD_ISSET(broker, &writes);
  woken = FD_ISSET(wake, &reads);
#else
  pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                   {wake_.fd(), POLLIN, 0}};
  // An interrupted poll is no error: revents keeps its initial 0, so the turn goes on to the
  // housekeeping.
  if (::poll(fds, 2, kIdleWaitMs) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  // A hang-up or socket error counts as readable, so that the library's read meets it and returns
  // the error.
  readable = fds[0].revents & (POLLIN | POLLHUP | POLLERR);
  writable = fds[0].revents & POLLOUT;
  woken = fds[1].revents & POLLIN;
#endif
  // Cleared before Run looks at the queues again, so a signal arriving from here on ends the next
  // wait.
  if (woken) wake_.Clear();
  if (readable) {
    const int rc = Lib().mosquitto_loop_read(mosq_, 1);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  // The read may have closed the socket, so it is asked for again before writing.
  if (writable && Lib().mosquitto_socket(mosq_) >= 0) {
    const int rc = Lib().mosquitto_loop_write(mosq_, 1);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  return Lib().mosquitto_loop_misc(mosq_);
}

// Says goodbye when the session still stands; otherwise it only releases the instance. "offline"
// goes through the buffer so that it follows the messages already waiting. Whatever is not out by
// the deadline, apart from the status message, stays in buffer_ for a later Start.
void Client::CleanStop(int flushMs) {
  if (!mosq_) return;
  if (connected_ && !lost_) {
    Publish({config_.statusTopic, "offline", 1, true});
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(flushMs);
    while (SteadyClock::now() < deadline && !lost_) {
      HandOver();
      if (Buffered() == 0) break;
      if (Lib().mosquitto_loop(mosq_, kLoopWaitMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
    Lib().mosquitto_disconnect(mosq_);
    Lib().mosquitto_loop(mosq_, 0, 1);
  }
  EndSession();
  // An "offline" that did not get out must not follow the next session's "online".
  std::lock_guard lock(mutex_);
  // Nothing is lost by this: the next session sends every latched message after its connect
  // anyway.
  latchedDirty_.clear();
  std::erase_if(buffer_,
                [this](const auto& entry) { return entry.second.topic == config_.statusTopic; });
}

}  // namespace mqtt
