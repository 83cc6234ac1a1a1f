// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP slave's listener: up to maxClients masters at once, each served in order of arrival
// from one thread, all on the one bank. Over RTU over TCP the same loop reads RTU frames.
#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/frames.hpp"
#include "engine/function_code.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/slave_stream.hpp"
#include "engine/slave_tls.hpp"
#include "engine/tcp_link.hpp"
#include "platform/clock.hpp"
#include "text/error_text.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"

using Modbus::FunctionCode;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kBacklog = 16;
constexpr platform::Micros kRetryPause = 100000;
// Answers waiting for a master to read them. A master that lets them pile up to this is not read
// from (so it sends no more work) until they drain.
constexpr size_t kOutputLimit = 64 * 1024;
constexpr size_t kLargestAnswer = 6 + 260;

platform::Micros MicrosUntil(Steady::time_point until, Steady::time_point now) {
  return std::max<platform::Micros>(
      0, std::chrono::ceil<std::chrono::microseconds>(until - now).count());
}

}  // namespace

struct ModbusConnection::SlaveClient {
  SlaveStream stream;
  // Over TLS, from the master's certificate once the handshake is done.
  std::string subject;
  std::string role;
  std::string address;
  uint16_t port = 0;
  std::vector<uint8_t> buffer;  // bytes of a request still arriving
  Steady::time_point lastRequest;
  Steady::time_point requestBegun;  // when the first byte of the request in `buffer` came
  std::vector<uint8_t> output;      // answers the master has not taken yet
  // The request being served and its reply, kept from request to request for their buffers.
  std::vector<uint8_t> adu;
  SlaveReply reply;
  Steady::time_point fullSince;  // when `output` last reached its limit
  bool Full() const { return output.size() + kLargestAnswer > kOutputLimit; }
  // An answer held back by an injected delay, sent when due. Meanwhile the master's later
  // requests wait in the socket, so its answers keep their order, and other masters are served.
  struct Parked {
    SlaveReply reply;
    std::vector<uint8_t> adu;
    Steady::time_point due;
    Steady::time_point complete;
    int64_t completeUs = 0;
    size_t sent = 0;  // bytes of its wire form already sent (an injected split)
  };
  std::optional<Parked> parked;
};

bool ModbusConnection::OpenTcpListener() {
  int error = 0;
  platform::TcpListener::Step failed = platform::TcpListener::Step::Socket;
  if (!listenSocket_.Open(settings_.listenAddress, settings_.port, kBacklog, failed, error)) {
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
  if (Logging() && settings_.listenAddress.empty()) {
    Log(Tr("Slave listening on port ", "Slave lauscht auf Port ") + std::to_string(settings_.port) +
        " ...");
  } else if (Logging()) {
    Log(Tr("Slave listening on ", "Slave lauscht auf ") +
        EndpointText(settings_.listenAddress, settings_.port) + " ...");
  }
  if (Logging() && !settings_.allowList.empty()) {
    Log(Tr("Masters let in: ", "Zugelassene Master: ") + AllowListText(settings_.allowList));
  }
  if (Logging() && slaveTls_) Log(slaveTls_->DescriptionText());
  if (StartListener(&ModbusConnection::SlaveTcpListener)) return true;
  listenSocket_.Close();
  return false;
}

bool ModbusConnection::StartListener(void (ModbusConnection::*body)()) {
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
  // The same sockets wait after every request: they stay registered with the system.
  platform::ReadySet ready(true);
  const auto idle = std::chrono::seconds(std::max(1, settings_.clientIdleS));
  const auto requestLimit = std::chrono::seconds(std::max(1, settings_.requestCompleteS));
  bool listening = true;
  std::vector<int> slots;  // each client's place in the ready set; -1 while it waits for nothing
  while (running_ && listening) {
    ready.Clear();
    ready.Add(listenSocket_);
    platform::Micros timeout = -1;
    slots.clear();
    const auto before = Steady::now();
    const auto wakeAt = [&](Steady::time_point until) {
      const platform::Micros us = MicrosUntil(until, before);
      if (timeout < 0 || us < timeout) timeout = us;
    };
    for (const auto& c : clients) {
      // Read from it while its answers fit and none is held back by a delay; write to it while
      // answers wait.
      uint8_t interest = 0;
      if (!c->parked && !c->Full()) interest |= platform::ReadySet::kRead;
      if (!c->output.empty()) interest |= platform::ReadySet::kWrite;
      if (interest) {
        slots.push_back(static_cast<int>(c->stream.AddTo(ready, interest)));
      } else {
        ready.Add(c->stream.tcp, 0);  // open still, though it waits for nothing this time
        slots.push_back(-1);
      }
      // Decrypted bytes already taken from the socket: no wait will signal them.
      if ((interest & platform::ReadySet::kRead) && c->stream.HasBuffered()) timeout = 0;
      if (c->parked) wakeAt(c->parked->due);
      if (c->Full()) {
        wakeAt(c->fullSince + idle);
      } else if (!c->parked) {
        wakeAt(c->lastRequest + idle);
        if (!c->buffer.empty()) wakeAt(c->requestBegun + requestLimit);
      }
    }
    int error = 0;
    const platform::IoStatus status = ready.Wait(timeout, wake_, error);
    if (status == platform::IoStatus::Cancelled || !running_) break;
    if (status == platform::IoStatus::Failed) {
      Log(Tr("Accept failed.", "Accept fehlgeschlagen."));
      break;
    }
    const auto now = Steady::now();
    for (size_t i = 0; i < clients.size(); ++i) {
      SlaveClient& c = *clients[i];
      bool keep = true;
      const bool isReady = (status == platform::IoStatus::Ok && slots[i] >= 0 &&
                            ready.Ready(static_cast<size_t>(slots[i]))) ||
                           (slots[i] >= 0 && c.stream.HasBuffered());
      if (isReady && !c.output.empty()) keep = FlushOutput(c);
      if (keep && c.parked) {
        if (now >= c.parked->due) keep = SendParked(c) && ServeRequests(c);
      } else if (keep && !c.Full()) {
        if (isReady) {
          keep = ServeClient(c);
        } else if (!c.buffer.empty()) {
          keep = ServeRequests(c);  // requests left over while its answers did not fit
        }
      }
      if (keep && !c.parked && !c.Full() && now - c.lastRequest >= idle) {
        if (Logging()) {
          Log(Tr("No request for ", "Keine Anfrage seit ") + std::to_string(idle.count()) +
              Tr(" s, connection closed.", " s, Verbindung geschlossen."));
        }
        keep = false;
      }
      if (keep && !c.parked && !c.Full() && !c.buffer.empty() &&
          now - c.requestBegun >= requestLimit) {
        if (Logging()) {
          Log(Tr("Request not complete within ", "Anfrage nicht vollständig innerhalb von ") +
              std::to_string(requestLimit.count()) +
              Tr(" s, connection closed: ", " s, Verbindung geschlossen: ") + c.address + ":" +
              std::to_string(c.port));
        }
        keep = false;
      }
      if (keep && c.Full() && now - c.fullSince >= idle) {
        if (Logging()) {
          Log(Tr("Answers not read for ", "Antworten nicht abgeholt seit ") +
              std::to_string(idle.count()) +
              Tr(" s, connection closed: ", " s, Verbindung geschlossen: ") + c.address + ":" +
              std::to_string(c.port));
        }
        keep = false;
      }
      // The time a request takes to arrive counts only while it is read.
      if (c.parked || c.Full()) c.requestBegun = now;
      if (!keep) CloseClient(c);
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const auto& c) { return !c->stream.IsOpen(); }),
                  clients.end());
    if (status == platform::IoStatus::Ok && ready.Ready(0)) listening = AcceptClient(clients);
  }
  for (auto& c : clients) {
    // Cut short by Disconnect, as a blocked receive would be.
    if (Logging()) Log(TcpReceiveErrorText(platform::kErrorCancelled));
    CloseClient(*c);
  }
  Log(Tr("Slave TCP thread stopped.", "Slave TCP-Thread beendet."));
}

bool ModbusConnection::AcceptClient(std::vector<std::unique_ptr<SlaveClient>>& clients) {
  auto client = std::make_unique<SlaveClient>();
  int error = 0;
  if (!listenSocket_.Accept(client->stream.tcp, client->address, client->port, error)) {
    if (platform::IsTransientAcceptError(error)) return true;
    if (platform::IsResourceAcceptError(error)) {
      // Out of descriptors: pause so the process can recover, then try again.
      platform::SleepFor(kRetryPause, wake_);
      return true;
    }
    if (running_) Log(Tr("Accept failed.", "Accept fehlgeschlagen."));
    return false;
  }
  if (!AllowedBy(settings_.allowList, client->address)) {
    // Closed before a byte is read: a master off the list learns nothing of the bank.
    if (Logging()) {
      Log(Tr("Master not on the allow-list, connection closed: ",
             "Master nicht in der Freigabeliste, Verbindung geschlossen: ") +
          EndpointText(client->address, client->port));
    }
    return true;
  }
  const size_t maxClients = settings_.maxClients > 0
                                ? static_cast<size_t>(settings_.maxClients)
                                : static_cast<size_t>(ConnectionSettings::kDefaultMaxClients);
  if (clients.size() >= maxClients) {
    // A crowd of idle or dead masters must not keep a working one out: the longest idle makes
    // room if it has been idle long enough.
    const auto now = Steady::now();
    const auto displaceAfter = std::chrono::seconds(std::max(1, settings_.displaceIdleS));
    SlaveClient* idlest = nullptr;
    for (const auto& c : clients) {
      if (c->parked || !c->output.empty() || !c->buffer.empty()) continue;
      if (!idlest || c->lastRequest < idlest->lastRequest) idlest = c.get();
    }
    if (idlest && now - idlest->lastRequest > displaceAfter) {
      if (Logging()) {
        Log(Tr("Idle for more than ", "Seit mehr als ") + std::to_string(displaceAfter.count()) +
            Tr(" s, connection closed for a new client: ",
               " s im Leerlauf, Verbindung für einen neuen Client geschlossen: ") +
            EndpointText(idlest->address, idlest->port));
      }
      CloseClient(*idlest);
      clients.erase(std::remove_if(clients.begin(), clients.end(),
                                   [](const auto& c) { return !c->stream.IsOpen(); }),
                    clients.end());
    }
  }
  if (clients.size() >= maxClients) {
    if (Logging()) {
      Log(Tr("Too many clients, connection closed: ",
             "Zu viele Clients, Verbindung geschlossen: ") +
          EndpointText(client->address, client->port));
    }
    return true;  // the stream closes with `client`
  }
  if (slaveTls_) {
    std::string failure;
    if (!client->stream.StartTls(slaveTls_->context, failure)) {
      Warn(Tr("TLS handshake failed: ", "TLS-Handshake fehlgeschlagen: ") + failure);
      return true;
    }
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

bool ModbusConnection::ServeClient(SlaveClient& c) {
  const size_t have = c.buffer.size();
  // Into the stack and then appended: growing the buffer to the largest frame first would clear
  // every byte of it for each request.
  uint8_t received[kLargestAnswer];
  const size_t room = std::min(sizeof received, framing_->maxFrame - have);
  const platform::IoResult r = c.stream.ReceiveSome(received, room);
  if (r.status == platform::IoStatus::Ok)
    c.buffer.insert(c.buffer.end(), received, received + r.count);
  if (c.stream.TakeEstablished()) {
    const std::string text = slaveTls_->Identify(*c.stream.Tls(), c.subject, c.role);
    if (Logging() || warningCallback) Warn(text + " (" + EndpointText(c.address, c.port) + ")");
  }
  if (r.status == platform::IoStatus::Timeout) {  // woken to write, or for nothing
    return c.buffer.empty() || ServeRequests(c);
  }
  if (have == 0 && r.status == platform::IoStatus::Ok) c.requestBegun = Steady::now();
  if (r.status == platform::IoStatus::Closed) return false;  // the master has gone: no error
  if (r.status != platform::IoStatus::Ok) {
    if (c.stream.IsTls()) {
      Warn(c.stream.ReceiveErrorText(r) + " (" + EndpointText(c.address, c.port) + ")");
    } else if (Logging()) {
      Log(c.stream.ReceiveErrorText(r));
    }
    return false;
  }
  return ServeRequests(c);
}

bool ModbusConnection::ServeRequests(SlaveClient& c) {
  const bool mbap = framing_->hasTransactionId;
  for (;;) {
    // A master that does not read its answers gets no more served until they drain, nor while
    // an answer of its own waits.
    if (c.Full() || c.parked) return true;
    std::vector<uint8_t>& adu = c.adu;
    const SplitResult split = NextRequest(*framing_, c.buffer, adu);
    if (split == SplitResult::Drop) return false;  // no request starts here: end the connection
    if (split == SplitResult::NeedMore) return true;
    const auto complete = Steady::now();
    c.requestBegun = complete;  // the bytes after this request belong to the next one
    const int64_t completeUs = platform::SystemMicros();
    c.lastRequest = complete;
    if (Logging()) {
      std::vector<std::string> lines;
      framing_->appendRxLines(adu, lines);
      for (const auto& line : lines) Log(line);
    }
    if (!framing_->checksumOk(adu)) {
      Log(Tr("RTU CRC error.", "RTU CRC Fehler."));
      mainBank_.WithDevice([](SlaveDevice& d) { ++d.counters.busCommErrors; });
      continue;
    }
    SlaveReply& reply = c.reply;
    if (c.stream.IsTls()) {
      RoleChecked(c.role, c.subject, adu, reply);
    } else {
      Answer(adu, mbap, reply);
    }
    if (reply.reset) {
      if (Logging()) {
        Log(Tr("Connection reset: ", "Verbindung zurückgesetzt: ") +
            EndpointText(c.address, c.port));
      }
      AfterAnswer(reply, adu, mbap, false, c.address, c.port, complete, completeUs);
      c.stream.Reset();
      return false;
    }
    if (reply.delayMs > 0) {
      const auto due = complete + std::chrono::milliseconds(reply.delayMs);
      c.parked = SlaveClient::Parked{std::move(reply), std::move(adu), due, complete, completeUs};
      return true;
    }
    if (!SendAnswer(c, reply, adu, complete, completeUs)) return false;
    if (c.parked) return true;  // the rest of a split answer is still to go
  }
}

bool ModbusConnection::SendParked(SlaveClient& c) {
  SlaveClient::Parked p = std::move(*c.parked);
  c.parked.reset();
  const bool sent = SendAnswer(c, p.reply, p.adu, p.complete, p.completeUs, p.sent);
  // Their buffers serve the next requests again.
  c.reply = std::move(p.reply);
  c.adu = std::move(p.adu);
  return sent;
}

bool ModbusConnection::SendAnswer(SlaveClient& c, const SlaveReply& reply,
                                  const std::vector<uint8_t>& adu, Steady::time_point complete,
                                  int64_t completeUs, size_t sent) {
  const bool mbap = framing_->hasTransactionId;
  // An RTU broadcast (unit 0) is carried out and never answered.
  const bool answer = !reply.frame.empty() && (mbap || adu[0] != 0);
  if (answer) {
    // Queued, and sent as far as the master takes it now: one that does not read holds up no
    // other.
    std::vector<uint8_t> store;
    const std::vector<uint8_t>& wire = reply.Wire(store);
    const size_t end =
        reply.splitAfter > sent && reply.splitAfter < wire.size() ? reply.splitAfter : wire.size();
    const bool wasFull = c.Full();
    c.output.insert(c.output.end(), wire.begin() + static_cast<long>(sent),
                    wire.begin() + static_cast<long>(end));
    if (!FlushOutput(c)) return false;
    if (!wasFull && c.Full()) c.fullSince = Steady::now();
    if (end < wire.size()) {
      // The rest after the gap; the master's further requests wait meanwhile.
      const auto due = Steady::now() + std::chrono::milliseconds(reply.splitGapMs);
      c.parked = SlaveClient::Parked{reply, adu, due, complete, completeUs, end};
      return true;
    }
    if (Logging()) Log("TX: " + HexDump(wire));
  }
  AfterAnswer(reply, adu, mbap, answer, c.address, c.port, complete, completeUs);
  return true;
}

bool ModbusConnection::FlushOutput(SlaveClient& c) {
  while (!c.output.empty()) {
    const platform::IoResult r = c.stream.SendSome(c.output.data(), c.output.size());
    if (r.status == platform::IoStatus::Timeout) return true;  // the master's side is full
    if (r.status != platform::IoStatus::Ok) {
      Log(c.stream.SendErrorText(r));
      return false;
    }
    if (r.count == 0) return true;
    c.output.erase(c.output.begin(), c.output.begin() + static_cast<long>(r.count));
  }
  return true;
}

void ModbusConnection::Answer(const std::vector<uint8_t>& adu, bool mbap, SlaveReply& reply) {
  ResetReply(reply);
  const size_t unitAt = framing_->header;
  if (adu.size() <= unitAt) return;
  const uint8_t unit = adu[unitAt];
  const uint8_t main = mainUnit_.load();
  uint8_t answering = unit;  // whose bank answers
  if (!served_[unit]) {
    if (!mbap && unit == 0) {
      Broadcast(adu, reply);
      return;
    }
    if (!mbap) {
      // A frame for another device on the line is a bus message all the same.
      mainBank_.WithDevice([](SlaveDevice& d) { ++d.counters.busMessages; });
      // Behind a serial-to-Ethernet gateway (RTU over TCP) it may be answered as one would.
      if (settings_.gatewayException != 0 && settings_.UsesTcpLink()) {
        GatewayRefusal(adu, mbap, reply);
      }
      return;
    }
    // Over TCP these only route through gateways: the main unit answers them.
    if (unit != 0 && unit != 255) {
      if (settings_.gatewayException != 0) GatewayRefusal(adu, mbap, reply);
      return;
    }
    answering = main;
  }
  if (settings_.readOnly && adu.size() > unitAt + 1 &&
      ChangesData(static_cast<FunctionCode>(adu[unitAt + 1]))) {
    ReadOnlyRefusal(adu, mbap, reply);
    return;
  }
  FaultDecision fault;
  if (adu.size() > unitAt + 1) {
    fault = faults_.Decide(answering, adu[unitAt + 1], !mbap, settings_.UsesTcpLink());
  }
  if (fault.exceptionCode != 0 && !fault.noAnswer && adu.size() >= unitAt + 2 + (mbap ? 0 : 2)) {
    // Refused before it is carried out, as a busy device would.
    const uint8_t fc = static_cast<uint8_t>(adu[unitAt + 1] | 0x80);
    uint16_t id = mbap ? GetU16(adu.data()) : 0;
    const uint8_t code[] = {fault.exceptionCode};
    if (mbap) {
      BuildTcpAdu(id, unit, fc, code, reply.frame);
    } else {
      BuildRtuAdu(unit, fc, code, reply.frame);
    }
  } else if (!fault.noAnswer && !fault.reset) {
    AnswerFromBank(answering, unit, adu, mbap, reply);
  }
  if (!fault.text.empty()) {
    ApplyFaultToFrame(fault, !mbap, unitAt, reply.frame);
    reply.delayMs = fault.delayMs;
    reply.injectedFault = fault.text;
    reply.splitAfter = fault.splitAfter;
    reply.splitGapMs = fault.splitGapMs;
    reply.garbageBefore = std::move(fault.garbageBefore);
    reply.garbageAfter = std::move(fault.garbageAfter);
    reply.reset = fault.reset;
    if (Logging()) Log(Tr("Slave: injected fault: ", "Slave: injizierter Fehler: ") + fault.text);
  }
  // The window shows the main unit's holding registers.
  if (answering == main && reply.registersWritten && registerWriteCallback && !closing_) {
    registerWriteCallback(reply.writeStart, reply.writtenValues);
  }
  if (reply.textBeforeFrame && !reply.text.empty()) Log(reply.text);
}

void ModbusConnection::AnswerFromBank(uint8_t answering, uint8_t unit,
                                      const std::vector<uint8_t>& adu, bool mbap,
                                      SlaveReply& reply) {
  std::shared_ptr<SlaveHooks> hooks;
  {
    std::lock_guard lock(hooksMutex_);
    hooks = hooks_;
  }
  if (!hooks) {
    AnswerRequest(bank(answering), unit, adu, mbap, Logging(), reply);
    return;
  }
  const size_t pduAt = framing_->header + 1;
  const size_t pduEnd = adu.size() - (mbap ? 0 : 2);
  RequestSpan read, write;
  if (pduEnd > pduAt) SpansOfRequest(adu.data() + pduAt, pduEnd - pduAt, read, write);
  std::lock_guard lock(hooks->lock);
  if (read.table >= 0 && hooks->onRead) hooks->onRead(answering, read);
  AnswerRequest(bank(answering), unit, adu, mbap, Logging(), reply);
  const bool refused = reply.frame.size() <= pduAt || (reply.frame[pduAt] & 0x80);
  if (write.table >= 0 && !refused && hooks->onWrite) hooks->onWrite(answering, write);
}

void ModbusConnection::GatewayRefusal(const std::vector<uint8_t>& adu, bool mbap,
                                      SlaveReply& reply) {
  const size_t unitAt = framing_->header;
  if (adu.size() < unitAt + 2) return;
  const uint8_t unit = adu[unitAt];
  const uint8_t fc = static_cast<uint8_t>(adu[unitAt + 1] | 0x80);
  const uint8_t code[] = {settings_.gatewayException};
  if (Logging()) {
    Log(Tr("Unit ", "Unit ") + std::to_string(unit) +
        Tr(" not served, answered with exception ", " nicht bedient, mit Ausnahme ") +
        std::to_string(code[0]) + Tr(".", " beantwortet."));
  }
  uint16_t id = mbap ? GetU16(adu.data()) : 0;
  if (mbap) {
    BuildTcpAdu(id, unit, fc, code, reply.frame);
  } else {
    BuildRtuAdu(unit, fc, code, reply.frame);
  }
}

void ModbusConnection::ReadOnlyRefusal(const std::vector<uint8_t>& adu, bool mbap,
                                       SlaveReply& reply) {
  const size_t unitAt = framing_->header;
  const uint8_t unit = adu[unitAt];
  const uint8_t fc = adu[unitAt + 1];
  if (Logging()) {
    Log(Tr("Slave is read-only, answered with exception 1: ",
           "Slave ist schreibgeschützt, mit Ausnahme 1 beantwortet: ") +
        std::string(InfoOf(static_cast<FunctionCode>(fc)).name));
  }
  const uint8_t exceptionFc = static_cast<uint8_t>(fc | 0x80);
  uint16_t id = mbap ? GetU16(adu.data()) : 0;
  const uint8_t code[] = {0x01};
  if (mbap) {
    BuildTcpAdu(id, unit, exceptionFc, code, reply.frame);
  } else {
    BuildRtuAdu(unit, exceptionFc, code, reply.frame);
  }
}

void ModbusConnection::Broadcast(const std::vector<uint8_t>& adu, SlaveReply& reply) {
  // Carried out in every bank, never answered.
  const uint8_t main = mainUnit_.load();
  const size_t fcAt = framing_->header + 1;
  if (settings_.readOnly && adu.size() > fcAt &&
      ChangesData(static_cast<FunctionCode>(adu[fcAt]))) {
    if (Logging()) {
      Log(Tr("Slave is read-only: broadcast write ignored.",
             "Slave ist schreibgeschützt: Broadcast-Schreiben ignoriert."));
    }
    return;
  }
  for (uint8_t u : ServedUnits()) {
    SlaveReply r = AnswerRequest(bank(u), main, adu, false, Logging() && u == main);
    if (u == main) reply = std::move(r);
  }
  if (reply.registersWritten && registerWriteCallback && !closing_) {
    registerWriteCallback(reply.writeStart, reply.writtenValues);
  }
  if (reply.textBeforeFrame && !reply.text.empty()) Log(reply.text);
}

void ModbusConnection::AfterAnswer(const SlaveReply& reply, const std::vector<uint8_t>& adu,
                                   bool mbap, bool answered, const std::string& peer,
                                   uint16_t peerPort, Steady::time_point requestComplete,
                                   int64_t requestCompleteUs) {
  if (!reply.textBeforeFrame && !reply.text.empty()) Log(reply.text);
  // Requests left unanswered (another unit, a broadcast) leave no record, unless the silence
  // was injected.
  if ((!answered && reply.injectedFault.empty()) || !Tracing()) return;
  // One record filled anew for each request: its buffers are not allocated again.
  Modbus::TraceFrame& t = slaveTrace_;
  t.isSlave = true;
  t.timestampUs = requestCompleteUs;
  t.ipAddress = peer;
  t.port = peerPort;
  t.localPort = mbap || settings_.UsesTcpLink() ? settings_.port : peerPort;
  t.overTls = settings_.IsTls();
  const uint16_t traceId = mbap ? 0 : slaveTraceCounter_++;
  framing_->toTrace(adu, traceId, t.request);
  t.response.clear();
  if (answered) framing_->toTrace(reply.frame, traceId, t.response);
  t.unitId = adu[framing_->header];
  t.isCrcError = false;
  t.isCancelled = false;
  const size_t fcAt = framing_->header + 1;
  t.isException = reply.frame.size() > fcAt && (reply.frame[fcAt] & 0x80);
  t.isTimeout = !answered;  // the master waits in vain
  t.injectedFault = reply.injectedFault;
  t.latencyUs =
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - requestComplete)
          .count();
  traceCallback(t);
}
