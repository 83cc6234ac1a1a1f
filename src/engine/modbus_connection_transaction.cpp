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

}  // namespace

bool ModbusConnection::Transact(Exchange& ex) {
  if (link_->KeepsSilence()) {
    // The line must stay quiet between the end of one frame and the next request.
    const auto quietUntil = lineQuietSince_ + std::chrono::microseconds(silence_);
    const auto now = Steady::now();
    if (now < quietUntil &&
        !platform::SleepFor(std::chrono::ceil<std::chrono::microseconds>(quietUntil - now).count(),
                            wake_)) {
      ex.outcome = ExchangeOutcome::Cancelled;
      return false;
    }
  }
  // A serial line is cleared before every request (a late answer may have come since); a
  // stream only after a failure, when what is left in it cannot be trusted.
  if (discardBeforeNext_ || link_->KeepsSilence()) {
    link_->DiscardInput();
    pending_.clear();
    discardBeforeNext_ = false;
  }
  ex.sent = Steady::now();
  ex.sentMs = platform::SystemMillis();
  std::string failure;
  if (!link_->Send(ex.request.data(), ex.request.size(), failure)) {
    Log(failure);
    ex.outcome = ExchangeOutcome::SendFailed;
    discardBeforeNext_ = true;
    return false;
  }
  ex.wasSent = true;
  if (Logging()) Log("TX: " + HexDump(ex.request));
  if (ex.broadcast) {
    // Nobody answers a broadcast on a serial bus: done once it is out.
    lineQuietSince_ = Steady::now();
    ex.outcome = ExchangeOutcome::Answered;
    return true;
  }
  const bool answered = AwaitAnswer(ex);
  lineQuietSince_ = Steady::now();
  if (!answered) discardBeforeNext_ = true;
  return answered;
}

bool ModbusConnection::AwaitAnswer(Exchange& ex) {
  FrameRules rules{framing_->answerLength, framing_->maxFrame,
                   ex.sent + std::chrono::milliseconds(settings_.EffectiveResponseTimeoutMs()),
                   silence_, -1};
  auto fail = [&](const FrameRead& r, std::vector<uint8_t>& partial) {
    if (!partial.empty() && Logging()) Log("RX: " + HexDump(partial));
    const std::string text = link_->ReceiveFailureText(r.io);
    if (!text.empty()) Log(text);
    ex.response = std::move(partial);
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
        std::vector<uint8_t> partial;
        partial.swap(pending_);
        return fail(r, partial);
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(ex.request.size()));
  }
  for (;;) {
    std::vector<uint8_t> frame;
    const FrameRead r = ReadFrame(*link_, rules, pending_, frame);
    if (r.status != FrameStatus::Ok && r.status != FrameStatus::BadLength) return fail(r, frame);
    if (Logging()) {
      std::vector<std::string> lines;
      framing_->appendRxLines(frame, lines);
      for (const auto& line : lines) Log(line);
    }
    if (r.status == FrameStatus::Ok) framing_->fixLength(frame);
    ex.response = std::move(frame);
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
    if (match.otherUnit && Logging()) {
      Log(Tr("Answer from another unit: ", "Antwort einer anderen Unit: ") + match.problem);
    }
    ex.outcome = ExchangeOutcome::Answered;
    return true;
  }
}

void ModbusConnection::FinishTrace(Exchange& ex) {
  Modbus::TraceFrame t;
  t.timestampMs = ex.sentMs;
  t.ipAddress = link_->PeerAddress();
  t.port = link_->PeerPort();
  t.unitId = ex.unitId;
  const uint16_t traceId = framing_->hasTransactionId ? 0 : rtuTraceCounter_++;
  t.request = framing_->toTrace(ex.request, traceId);
  if (!ex.response.empty()) t.response = framing_->toTrace(ex.response, traceId);
  t.latencyMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - ex.sent).count();
  t.isTimeout = ex.outcome == ExchangeOutcome::Timeout && !ex.broadcast;
  t.isCancelled = ex.outcome == ExchangeOutcome::Cancelled;
  t.isCrcError = ex.outcome == ExchangeOutcome::CrcError;
  const size_t fcAt = framing_->header + 1;
  t.isException = ex.outcome == ExchangeOutcome::Answered && ex.response.size() > fcAt &&
                  (ex.response[fcAt] & 0x80);
  traceCallback(t);
}

bool ModbusConnection::RunExchange(const char* name, uint8_t unitId,
                                   Modbus::FunctionCode functionCode,
                                   const std::vector<uint8_t>& data, Exchange& ex) {
  const int retries = std::max(0, settings_.retries);
  ex.unitId = unitId;
  // RTU unit 0 addresses every device and is answered by none; only writes may be sent so.
  ex.broadcast = !framing_->hasTransactionId && unitId == 0 && Modbus::IsWrite(functionCode);
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && Logging()) {
      Log(Tr("Retry ", "Wiederholung ") + std::to_string(attempt) + Tr(" of ", " von ") +
          std::to_string(retries) + ": " + name);
    }
    // A new transaction id for every attempt: a late answer to the last one is then told apart.
    ex.request = framing_->build(transactionCounter_, unitId, Modbus::CodeByte(functionCode), data);
    ex.response.clear();
    ex.wasSent = false;
    const bool answered = Transact(ex);
    if (ex.wasSent && Tracing()) FinishTrace(ex);
    if (answered) return true;
    if (ex.outcome == ExchangeOutcome::Timeout && attempt < retries && connected_) continue;
    if (ex.outcome != ExchangeOutcome::Invalid && Logging()) {
      Log(std::string(name) + Tr(" failed.", " fehlgeschlagen."));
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
    discardBeforeNext_ = true;
    return false;
  }
  return true;
}
