// The TCP slave's listener: up to maxClients masters at once, each served in order of arrival
// from one thread, all on the one bank. Over RTU over TCP the same loop reads RTU frames.
#include <algorithm>
#include <system_error>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/tcp_link.hpp"
#include "platform/clock.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// Accepts masters and answers their requests on one listener thread. OpenTcpListener opens the
// socket and starts SlaveTcpListener, which waits for the listen socket, the clients and wake_
// together. A ready client goes to ServeClient, which collects bytes until NextRequest yields a
// frame, has Answer run it on the bank, sends the result and passes it to AfterAnswer for log and
// trace. The client list is local to that thread and needs no lock. Clearing running_ or a
// cancelled wait ends the loop and closes the clients.
constexpr int kBacklog = 16;
// In microseconds: 100 ms.
constexpr platform::Micros kRetryPause = 100000;
// All masters share one thread, so a master that does not take its answer holds up the others
// until this runs out.
constexpr int kSendTimeoutMs = 3000;

}  // namespace

struct ModbusConnection::SlaveClient {
  platform::TcpStream stream;
  std::string address;
  uint16_t port = 0;
  std::vector<uint8_t> buffer;  // bytes of a request still arriving
  // Set on accept and again by a complete request. Bytes of an unfinished one do not renew it, so
  // a master that stops halfway is closed once the idle time is over.
  Steady::time_point lastRequest;
};

bool ModbusConnection::OpenTcpListener() {
  int error = 0;
  platform::TcpListener::Step failed = platform::TcpListener::Step::Socket;
  if (!listenSocket_.Open(settings_.port, kBacklog, failed, error)) {
    if (failed == platform::TcpListener::Step::Socket) {
      Log(Tr("Listen socket failed.", "Listen-Socket fehlgeschlagen."));
    } else if (Logging()) {
      Log((failed == platform::TcpListener::Step::Bind
               ? Tr("Bind failed: ", "Bind fehlgeschlagen: ")
               : Tr("Listen failed: ", "Listen fehlgeschlagen: ")) +
          ErrorNumberText(error));
    }
    return false;
  }
  if (Logging()) {
    Log(Tr("Slave listening on port ", "Slave lauscht auf Port ") + std::to_string(settings_.port) +
        " ...");
  }
  if (StartListener(&ModbusConnection::SlaveTcpListener)) return true;
  // Without a thread to serve it, the open socket would keep the port taken.
  listenSocket_.Close();
  return false;
}

bool ModbusConnection::StartListener(void (ModbusConnection::*body)()) {
  // Set before the thread starts, because the loop tests it first: a thread that still saw false
  // would end at once.
  running_ = true;
  try {
    listener_ = std::thread(body, this);
    return true;
  } catch (const std::system_error&) {
    running_ = false;
    Log(Tr("Slave thread could not be started.", "Slave-Thread konnte nicht gestartet werden."));
    return false;
  }
}

void ModbusConnection::SlaveTcpListener() {
  Log(Tr("Slave TCP thread started.", "Slave TCP-Thread gestartet."));
  std::vector<std::unique_ptr<SlaveClient>> clients;
  platform::ReadySet ready;
  // A setting of 0 or below counts as 1 second; otherwise clients would be closed as soon as they
  // connect.
  const auto idle = std::chrono::seconds(std::max(1, settings_.clientIdleS));
  bool listening = true;
  while (running_ && listening) {
    ready.Clear();
    // The listen socket is added first and so has index 0, and client i has index i + 1. The tests
    // after the wait depend on this order.
    ready.Add(listenSocket_);
    // Negative waits without limit, which is right while no client can run idle.
    platform::Micros timeout = -1;
    for (const auto& c : clients) {
      ready.Add(c->stream);
      const auto left = c->lastRequest + idle - Steady::now();
      // Rounded up, so that the wait does not end just short of the idle limit and go round again
      // for nothing. The shortest remainder wins: with 5 s and 2 s left the wait is 2 s.
      const platform::Micros us =
          std::max<platform::Micros>(0, std::chrono::ceil<std::chrono::microseconds>(left).count());
      if (timeout < 0 || us < timeout) timeout = us;
    }
    int error = 0;
    const platform::IoStatus status = ready.Wait(timeout, wake_, error);
    if (status == platform::IoStatus::Cancelled || !running_) break;
    if (status == platform::IoStatus::Failed) {
      Log(Tr("Accept failed.", "Accept fehlgeschlagen."));
      break;
    }
    const auto now = Steady::now();
    // Clients are only closed inside this loop, not erased, since erasing would shift the indexes
    // away from those in the ready set.
    for (size_t i = 0; i < clients.size(); ++i) {
      SlaveClient& c = *clients[i];
      bool keep = true;
      if (status == platform::IoStatus::Ok && ready.Ready(i + 1)) keep = ServeClient(c);
      // now was taken before ServeClient, so a request just served gives a difference of zero or
      // less and keeps the connection.
      if (keep && now - c.lastRequest >= idle) {
        if (Logging()) {
          Log(Tr("No request for ", "Keine Anfrage seit ") + std::to_string(idle.count()) +
              Tr(" s, connection closed.", " s, Verbindung geschlossen."));
        }
        keep = false;
      }
      if (!keep) CloseClient(c);
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const auto& c) { return !c->stream.IsOpen(); }),
                  clients.end());
    // Accepting comes last, so a place freed in this round can be taken at once and the new client
    // is not looked up in a ready set that lacks it.
    if (status == platform::IoStatus::Ok && ready.Ready(0)) listening = AcceptClient(clients);
  }
  for (auto& c : clients) {
    // Cut short by Disconnect, as a blocked receive would be.
    if (Logging()) Log(TcpReceiveErrorText(platform::kErrorCancelled));
    CloseClient(*c);
  }
  Log(Tr("Slave TCP thread stopped.", "Slave TCP-Thread beendet."));
}

// Returns false only when the listener has to end; a refused or failed single connection still
// gives true.
bool ModbusConnection::AcceptClient(std::vector<std::unique_ptr<SlaveClient>>& clients) {
  auto client = std::make_unique<SlaveClient>();
  int error = 0;
  if (!listenSocket_.Accept(client->stream, client->address, client->port, error)) {
    if (platform::IsTransientAcceptError(error)) return true;
    if (platform::IsResourceAcceptError(error)) {
      // Out of descriptors: pause so the process can recover, then try again.
      platform::SleepFor(kRetryPause, wake_);
      return true;
    }
    if (running_) Log(Tr("Accept failed.", "Accept fehlgeschlagen."));
    return false;
  }
  // Zero or a negative limit means the default, not a slave that turns everyone away.
  const size_t maxClients = settings_.maxClients > 0
                                ? static_cast<size_t>(settings_.maxClients)
                                : static_cast<size_t>(ConnectionSettings::kDefaultMaxClients);
  if (clients.size() >= maxClients) {
    if (Logging()) {
      Log(Tr("Too many clients, connection closed: ",
             "Zu viele Clients, Verbindung geschlossen: ") +
          client->address + ":" + std::to_string(client->port));
    }
    return true;  // the stream closes with `client`
  }
  if (Logging()) Log(Tr("Client connected: ", "Client verbunden: ") + client->address);
  client->lastRequest = Steady::now();
  clients.push_back(std::move(client));
  return true;
}

void ModbusConnection::CloseClient(SlaveClient& client) {
  client.stream.Close();
  Log(Tr("Client disconnected.", "Client getrennt."));
}

// Returns false when the caller has to close the connection. It receives once, then answers all
// requests that are complete.
bool ModbusConnection::ServeClient(SlaveClient& c) {
  const bool mbap = framing_->hasTransactionId;
  const size_t have = c.buffer.size();
  // Grown to the largest frame so that the new bytes land behind those held, then cut to what
  // came: 5 held and 7 received leave 12. After a failed receive the old size returns.
  c.buffer.resize(framing_->maxFrame);
  const platform::IoResult r =
      c.stream.ReceiveSome(c.buffer.data() + have, framing_->maxFrame - have, 0, nullptr, false);
  c.buffer.resize(have + (r.status == platform::IoStatus::Ok ? r.count : 0));
  if (r.status == platform::IoStatus::Timeout) return true;  // woken for nothing
  if (r.status == platform::IoStatus::Closed) return false;  // the master has gone: no error
  if (r.status != platform::IoStatus::Ok) {
    if (Logging()) Log(TcpReceiveErrorText(r.error));
    return false;
  }
  // One receive can bring several requests, or the end of one and the start of the next, so the
  // buffer is split until it needs more.
  for (;;) {
    std::vector<uint8_t> adu;
    const SplitResult split = NextRequest(*framing_, c.buffer, adu);
    if (split == SplitResult::Drop) return false;  // no request starts here: end the connection
    if (split == SplitResult::NeedMore) return true;
    const auto complete = Steady::now();
    const int64_t completeMs = platform::SystemMillis();
    c.lastRequest = complete;
    if (Logging()) {
      std::vector<std::string> lines;
      framing_->appendRxLines(adu, lines);
      for (const auto& line : lines) Log(line);
    }
    if (!framing_->checksumOk(adu)) {
      Log(Tr("RTU CRC error.", "RTU CRC Fehler."));
      // A damaged frame gets no answer and the connection stays; the bytes after it are still
      // looked at.
      continue;
    }
    const SlaveReply reply = Answer(adu, mbap);
    // An RTU broadcast (unit 0) is carried out and never answered.
    const bool answer = !reply.frame.empty() && (mbap || adu[0] != 0);
    if (answer) {
      int error = 0;
      if (!c.stream.SendAll(reply.frame.data(), reply.frame.size(), kSendTimeoutMs, wake_, error)) {
        Log(TcpSendErrorText(error));
        return false;
      }
      if (Logging()) Log("TX: " + HexDump(reply.frame));
    }
    // Called for unanswered requests too, as their log text is written there.
    AfterAnswer(reply, adu, mbap, answer, c.address, c.port, complete, completeMs);
  }
}

SlaveReply ModbusConnection::Answer(const std::vector<uint8_t>& adu, bool mbap) {
  SlaveReply reply = AnswerRequest(bank_, settings_.unitId, adu, mbap, Logging());
  // Runs on the listener thread before the answer is sent, so a slow callback delays this master
  // and the others.
  if (reply.registersWritten && registerWriteCallback && !closing_) {
    registerWriteCallback(reply.writeStart, reply.writtenValues);
  }
  // A refusal is logged here, ahead of the TX line; other texts wait for AfterAnswer.
  if (reply.textBeforeFrame && !reply.text.empty()) Log(reply.text);
  return reply;
}

void ModbusConnection::AfterAnswer(const SlaveReply& reply, const std::vector<uint8_t>& adu,
                                   bool mbap, bool answered, const std::string& peer,
                                   uint16_t peerPort, Steady::time_point requestComplete,
                                   int64_t requestCompleteMs) {
  if (!reply.textBeforeFrame && !reply.text.empty()) Log(reply.text);
  // Requests left unanswered (another unit, a broadcast) leave no record.
  if (!answered || !Tracing()) return;
  Modbus::TraceFrame t;
  t.isSlave = true;
  t.timestampMs = requestCompleteMs;
  t.ipAddress = peer;
  t.port = peerPort;
  t.localPort = mbap || settings_.UsesTcpLink() ? settings_.port : peerPort;
  // RTU frames carry no transaction id, so a running number is given to request and response alike
  // to pair them. MBAP passes 0 and leaves the counter alone.
  const uint16_t traceId = mbap ? 0 : slaveTraceCounter_++;
  t.request = framing_->toTrace(adu, traceId);
  t.response = framing_->toTrace(reply.frame, traceId);
  t.unitId = adu[framing_->header];
  const size_t fcAt = framing_->header + 1;
  // The function code follows the unit id; its high bit marks an exception, as in 83 for a refused
  // 03.
  t.isException = reply.frame.size() > fcAt && (reply.frame[fcAt] & 0x80);
  // Measured after sending, so it covers handling, callback and transmission. Whole milliseconds,
  // rounded down: 1.9 ms gives 1.
  t.latencyMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - requestComplete)
          .count();
  traceCallback(t);
}
