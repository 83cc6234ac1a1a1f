// SPDX-License-Identifier: GPL-3.0-or-later
// One master transaction: the request on the wire, the wait for its answer under one deadline,
// the checks that the answer belongs to the request, and its trace record.
#include <optional>

#include "engine/frame_reader.hpp"
#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/modbus_connection_transaction.hpp"
#include "platform/clock.hpp"
#include "text/language.hpp"

namespace {

using Steady = std::chrono::steady_clock;

std::string InvalidText(const std::string& problem) {
  return std::string(Tr("Invalid response.", "Ungültige Antwort.")) + " " + problem;
}

std::string ExpectedText(const char* english, const char* german, long got, long want) {
  return std::string(Tr(english, german)) + " " + std::to_string(got) +
         Tr(", expected ", ", erwartet ") + std::to_string(want);
}

platform::Micros MicrosLeft(Steady::time_point until) {
  const auto left = until - Steady::now();
  if (left <= Steady::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

// A header that fits the request: its transaction id, protocol 0 and a possible length. Bytes
// still missing count as fitting.
bool HeaderFits(const uint8_t* p, size_t have, uint16_t id) {
  const uint8_t want[4] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF), 0, 0};
  for (size_t i = 0; i < 4 && i < have; ++i) {
    if (p[i] != want[i]) return false;
  }
  if (have < 6) return true;
  const size_t length = GetU16(p + 4);
  return length >= 1 && length <= 260;
}

}  // namespace

bool ModbusConnection::AwaitQuietLine(bool lateAnswerPossible) {
  const platform::Micros answerTime =
      lateAnswerPossible ? charTime_ * static_cast<platform::Micros>(lastAnswerLength_) : 0;
  const auto quietFor = std::chrono::microseconds(std::max(silence_, answerTime));
  std::vector<uint8_t> late;
  // A line that never falls quiet (another master, a chattering device) holds the request up
  // for one response time-out at most.
  const auto limit =
      Steady::now() + std::chrono::milliseconds(settings_.EffectiveResponseTimeoutMs());
  for (;;) {
    const auto until = std::min(lineQuietSince_ + quietFor, limit);
    if (Steady::now() >= until) break;
    uint8_t sink[256];
    const platform::IoResult r = link_->Receive(sink, sizeof sink, MicrosLeft(until));
    if (r.status == platform::IoStatus::Cancelled) return false;
    if (r.status != platform::IoStatus::Ok) break;  // the request that follows reports a failure
    late.insert(late.end(), sink, sink + r.count);
    lineQuietSince_ = Steady::now();
  }
  if (!late.empty() && Logging()) {
    Log(Tr("Late bytes discarded: ", "Verspätete Bytes verworfen: ") + HexDump(late));
  }
  return true;
}

void ModbusConnection::MarkLineStale() {
  discardBeforeNext_ = true;
  lateAnswerWaits_ = 2;
}

bool ModbusConnection::StaleInputWaiting() {
  if (!pending_.empty()) return true;
  uint8_t probe[256];
  const platform::IoResult r = link_->Receive(probe, sizeof probe, 0);
  if (r.status != platform::IoStatus::Ok) return false;
  if (Logging()) {
    Log(Tr("Late bytes discarded: ", "Verspätete Bytes verworfen: ") +
        HexDump(std::vector<uint8_t>(probe, probe + r.count)));
  }
  return true;
}

bool ModbusConnection::ReopenLink(Exchange& ex) {
  link_->Close();
  pending_.clear();
  if (Logging()) Log(link_->OpeningText(settings_));
  std::string failure;
  if (!link_->Open(settings_, failure)) {
    Log(failure);
    ex.outcome = ExchangeOutcome::SendFailed;
    return false;  // the next request tries again
  }
  return true;
}

bool ModbusConnection::Transact(Exchange& ex) {
  if (link_->KeepsSilence()) {
    // The line keeps its 3.5-character silence between frames. After a failed exchange, and
    // once more after the one that follows it (a retry answered in time may still be chased by
    // its first attempt's late answer), it must also stay quiet for as long as the last answer
    // takes: a late answer is then dropped here instead of passing for the next request's. A
    // healthy line does not pay that wait on every request.
    const bool lateAnswerPossible = lateAnswerWaits_ > 0;
    if (lateAnswerWaits_ > 0) --lateAnswerWaits_;
    if (!AwaitQuietLine(lateAnswerPossible)) {
      ex.outcome = ExchangeOutcome::Cancelled;
      return false;
    }
  } else if (!framing_->hasTransactionId && (discardBeforeNext_ || StaleInputWaiting())) {
    // RTU frames carry no transaction id: an answer arriving after its time-out would pass for
    // the next request's. On a new connection it cannot reach us.
    if (!ReopenLink(ex)) return false;
  }
  // A serial line is cleared before every request (a late answer may have come since); a
  // stream only after a failure, when what is left in it cannot be trusted.
  if (discardBeforeNext_ || link_->KeepsSilence()) {
    link_->DiscardInput();
    pending_.clear();
    discardBeforeNext_ = false;
  }
  if (!framing_->hasTransactionId) lastAnswerLength_ = RtuExpectedAnswerLength(ex.request);
  ex.sent = Steady::now();
  ex.sentUs = platform::SystemMicros();
  std::string failure;
  if (!link_->Send(ex.request.data(), ex.request.size(), failure)) {
    Log(failure);
    const int error = link_->LastSendError();
    if (error != platform::kErrorTimeout && error != platform::kErrorCancelled) linkLoss_ = error;
    ex.outcome = ExchangeOutcome::SendFailed;
    MarkLineStale();
    return false;
  }
  ex.wasSent = true;
  if (Logging()) Log("TX: " + HexDump(ex.request));
  if (ex.broadcast) {
    // Nobody answers a broadcast on a serial bus: done once it is out.
    lineQuietSince_ = Steady::now();
    lastAnswerLength_ = 0;
    ex.outcome = ExchangeOutcome::Answered;
    return true;
  }
  const bool answered = AwaitAnswer(ex);
  // A good RTU answer has set the time its last byte arrived.
  if (!answered || framing_->hasTransactionId) lineQuietSince_ = Steady::now();
  if (!answered) MarkLineStale();
  return answered;
}

bool ModbusConnection::SkipToHeader(const Exchange& ex, const FrameRules& rules, FrameRead& r) {
  const uint16_t id = GetU16(ex.request.data());
  std::vector<uint8_t> skipped;
  std::string problem;
  for (;;) {
    // A complete header that is no frame's (another protocol, an impossible length) is stray;
    // one with another transaction id is left for the answer check, which skips its frame.
    size_t from = 0;
    if (pending_.size() >= 6) {
      const uint16_t protocol = GetU16(pending_.data() + 2);
      const size_t length = GetU16(pending_.data() + 4);
      if (protocol == 0 && length >= 1 && length <= 260) break;
      if (problem.empty()) {
        problem = protocol != 0 ? ExpectedText("protocol id", "Protokoll-ID", protocol, 0)
                                : std::string(Tr("length ", "Länge ")) + std::to_string(length);
      }
      from = 1;
      while (from < pending_.size() &&
             !HeaderFits(pending_.data() + from, pending_.size() - from, id)) {
        ++from;
      }
    }
    skipped.insert(skipped.end(), pending_.begin(), pending_.begin() + static_cast<long>(from));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(from));
    if (pending_.size() >= 6) continue;
    const size_t have = pending_.size();
    pending_.resize(rules.maxFrame);
    r.io =
        link_->Receive(pending_.data() + have, rules.maxFrame - have, MicrosLeft(rules.deadline));
    pending_.resize(have + (r.io.status == platform::IoStatus::Ok ? r.io.count : 0));
    if (r.io.status == platform::IoStatus::Ok) continue;
    r.status = r.io.status == platform::IoStatus::Cancelled ? FrameStatus::Cancelled
                                                            : FrameStatus::Timeout;
    break;
  }
  if (!skipped.empty() && Logging()) {
    Log("RX: " + HexDump(skipped));
    Log(InvalidText(problem));
  }
  return r.status == FrameStatus::Ok;
}

bool ModbusConnection::AnswerEndsHere(Exchange& ex, const FrameRules& rules) {
  const auto frameEnd = Steady::now();
  std::vector<uint8_t> extra;
  extra.swap(pending_);
  // On a serial line the frame ends with a silence; on a stream only what is already there
  // can tell.
  for (;;) {
    uint8_t more[256];
    const platform::Micros wait =
        link_->KeepsSilence() ? std::min(silence_, MicrosLeft(rules.deadline)) : 0;
    const platform::IoResult r = link_->Receive(more, sizeof more, wait);
    if (r.status != platform::IoStatus::Ok) break;
    extra.insert(extra.end(), more, more + r.count);
    if (!link_->KeepsSilence() || extra.size() >= rules.maxFrame) break;
  }
  if (extra.empty()) {
    // The silence just waited out follows the answer: it counts towards the silence the next
    // request must keep, which is not waited for twice.
    lineQuietSince_ = frameEnd;
    return true;
  }
  if (Logging()) {
    Log("RX: " + HexDump(extra));
    const long size = static_cast<long>(ex.response.size()) - 2;
    Log(InvalidText(ExpectedText("length", "Länge", size + static_cast<long>(extra.size()), size)));
  }
  ex.outcome = ExchangeOutcome::Invalid;
  return false;
}

bool ModbusConnection::AwaitAnswer(Exchange& ex) {
  FrameRules rules{framing_->answerLength, framing_->maxFrame,
                   ex.sent + std::chrono::milliseconds(settings_.EffectiveResponseTimeoutMs()),
                   silence_, -1};
  // What did arrive is in ex.response.
  auto fail = [&](const FrameRead& r) {
    if (!ex.response.empty() && Logging()) Log("RX: " + HexDump(ex.response));
    const std::string text = link_->ReceiveFailureText(r.io);
    if (!text.empty()) Log(text);
    if (r.io.status == platform::IoStatus::Closed || r.io.status == platform::IoStatus::Failed) {
      linkLoss_ = r.io.error;
    }
    ex.outcome =
        r.status == FrameStatus::Cancelled ? ExchangeOutcome::Cancelled : ExchangeOutcome::Timeout;
    return false;
  };
  if (settings_.lineEcho) {
    // The line hands back what we sent before the device answers: drop exactly that.
    while (pending_.size() < ex.request.size()) {
      FrameRead r;
      const size_t have = pending_.size();
      pending_.resize(framing_->maxFrame);
      const auto left = rules.deadline - Steady::now();
      r.io = link_->Receive(pending_.data() + have, framing_->maxFrame - have,
                            std::max<platform::Micros>(
                                0, std::chrono::ceil<std::chrono::microseconds>(left).count()));
      pending_.resize(have + (r.io.status == platform::IoStatus::Ok ? r.io.count : 0));
      if (r.io.status != platform::IoStatus::Ok) {
        r.status = r.io.status == platform::IoStatus::Cancelled ? FrameStatus::Cancelled
                                                                : FrameStatus::Timeout;
        ex.response.clear();
        ex.response.swap(pending_);
        return fail(r);
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(ex.request.size()));
  }
  for (;;) {
    ex.response.clear();
    if (framing_->hasTransactionId) {
      FrameRead skip;
      if (!SkipToHeader(ex, rules, skip)) {
        ex.response.swap(pending_);
        return fail(skip);
      }
    }
    const FrameRead r = ReadFrame(*link_, rules, pending_, ex.response);
    if (r.status != FrameStatus::Ok && r.status != FrameStatus::BadLength) return fail(r);
    if (Logging()) {
      std::vector<std::string> lines;
      framing_->appendRxLines(ex.response, lines);
      for (const auto& line : lines) Log(line);
    }
    if (r.status == FrameStatus::Ok) framing_->fixLength(ex.response);
    const std::vector<uint8_t>& answer = ex.response;
    if (r.status == FrameStatus::BadLength) {
      const size_t length = framing_->hasTransactionId && answer.size() >= 6
                                ? GetU16(answer.data() + 4)
                                : answer.size();
      if (Logging()) Log(InvalidText(Tr("length ", "Länge ") + std::to_string(length)));
      ex.outcome = ExchangeOutcome::Invalid;
      return false;
    }
    if (!framing_->checksumOk(answer)) {
      Log(Tr("RTU CRC error.", "RTU CRC Fehler."));
      ex.outcome = ExchangeOutcome::CrcError;
      return false;
    }
    const AnswerMatch match = MatchAnswer(*framing_, ex.request, answer);
    if (!match.take) {
      // Not the answer to this request (a late one, or another device's): wait on.
      if (Logging()) Log(InvalidText(match.problem));
      ex.response.clear();
      continue;
    }
    if (match.otherUnit) {
      // A server echoes the unit id; only a gateway that rewrites it answers so, and only
      // where the user says so is such an answer taken.
      if (!settings_.acceptOtherUnit) {
        if (Logging()) Log(InvalidText(match.problem));
        ex.outcome = ExchangeOutcome::Invalid;
        return false;
      }
      const std::string warning =
          Tr("Answer from another unit: ", "Antwort einer anderen Unit: ") + match.problem;
      Log(warning);
      if (warningCallback && !closing_) warningCallback(warning);
    }
    if (!framing_->hasTransactionId && !AnswerEndsHere(ex, rules)) return false;
    ex.outcome = ExchangeOutcome::Answered;
    return true;
  }
}

void ModbusConnection::FinishTrace(Exchange& ex) {
  // One record filled anew for each transaction: its buffers are not allocated again.
  Modbus::TraceFrame& t = masterTrace_;
  t.timestampUs = ex.sentUs;
  t.ipAddress = link_->PeerAddress();
  t.port = link_->PeerPort();
  t.overTls = settings_.IsTls();
  t.unitId = ex.unitId;
  const uint16_t traceId = framing_->hasTransactionId ? 0 : rtuTraceCounter_++;
  framing_->toTrace(ex.request, traceId, t.request);
  t.response.clear();
  if (!ex.response.empty()) framing_->toTrace(ex.response, traceId, t.response);
  t.latencyUs =
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - ex.sent).count();
  t.isTimeout = ex.outcome == ExchangeOutcome::Timeout && !ex.broadcast;
  t.isCancelled = ex.outcome == ExchangeOutcome::Cancelled;
  t.isCrcError = ex.outcome == ExchangeOutcome::CrcError;
  const size_t fcAt = framing_->header + 1;
  t.isException = ex.outcome == ExchangeOutcome::Answered && ex.response.size() > fcAt &&
                  (ex.response[fcAt] & 0x80);
  t.isSlave = false;
  t.localPort = 0;
  t.injectedFault.clear();
  traceCallback(t);
}

bool ModbusConnection::RunExchange(const char* name, uint8_t unitId,
                                   Modbus::FunctionCode functionCode, std::span<const uint8_t> data,
                                   Exchange& ex) {
  const int retries = std::max(0, settings_.retries);
  ex.unitId = unitId;
  // RTU unit 0 addresses every device and is answered by none; only writes may be sent so.
  ex.broadcast = !framing_->hasTransactionId && unitId == 0 && Modbus::IsWrite(functionCode);
  // FC 8/4 (force listen only) is never answered either.
  if (functionCode == Modbus::FunctionCode::Diagnostics && data.size() >= 2 &&
      GetU16(data.data()) == 4) {
    ex.broadcast = true;
  }
  bool reopenedForClose = false;
  const auto lastExchangeEnd = lineQuietSince_;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && Logging()) {
      Log(Tr("Retry ", "Wiederholung ") + std::to_string(attempt) + Tr(" of ", " von ") +
          std::to_string(retries) + ": " + name);
    }
    // A new transaction id for every attempt: a late answer to the last one is then told apart.
    framing_->build(transactionCounter_, unitId, Modbus::CodeByte(functionCode), data, ex.request);
    ex.response.clear();
    ex.wasSent = false;
    const bool answered = Transact(ex);
    if (ex.wasSent && Tracing()) FinishTrace(ex);
    if (answered) return true;
    // A peer that closed the connection while it stood idle (a slave's idle time-out, a gateway's
    // restart) is noticed only by the next request: that request goes once more, on a new
    // connection, before the loss counts. Only after a second of quiet and with no byte of an
    // answer come back, so that a device which took the request and then went away is not sent
    // it twice.
    const bool stoodIdle = ex.sent - lastExchangeEnd >= std::chrono::seconds(1);
    if (!reopenedForClose && linkLoss_ >= 0 && settings_.UsesTcpLink() && connected_ && stoodIdle &&
        ex.response.empty()) {
      reopenedForClose = true;
      if (ReopenLink(ex)) {
        linkLoss_ = -1;
        discardBeforeNext_ = false;  // a new connection holds nothing stale
        --attempt;
        continue;
      }
    }
    if (ex.outcome == ExchangeOutcome::Timeout && attempt < retries && connected_) continue;
    if (ex.outcome != ExchangeOutcome::Invalid && Logging()) {
      // The request's own name is English; the German line names its function code.
      Log(isEnglish ? std::string(name) + " failed."
                    : Modbus::FunctionLabel(functionCode) + " fehlgeschlagen.");
    }
    return false;
  }
}

bool ModbusConnection::CheckParsed(const Parsed& parsed, std::string (*exceptionText)(uint8_t)) {
  if (parsed.kind == ResponseKind::Exception) {
    if (Logging()) Log(exceptionText(parsed.exceptionCode));
    return false;
  }
  if (parsed.kind == ResponseKind::Malformed) {
    if (Logging()) Log(InvalidText(parsed.problem));
    MarkLineStale();
    return false;
  }
  return true;
}
