// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_faults.hpp"

#include <algorithm>

#include "engine/frames.hpp"
#include "text/language.hpp"

// Decides which faults strike an answer and works them into its frame. SetRules gives each rule
// its own state, with a match count and a random sequence, so rules do not disturb one another.
// Decide goes through the rules in order and merges those that fire into one FaultDecision.
// ApplyFaultToFrame carries out only the unit, transaction id, CRC and truncation faults; the rest
// remain fields of the decision.
std::string FaultKindName(FaultRule::Kind kind) {
  switch (kind) {
    case FaultRule::Kind::DELAY:
      return Tr("delay", "Verzögerung");
    case FaultRule::Kind::NO_ANSWER:
      return Tr("no answer", "keine Antwort");
    case FaultRule::Kind::EXCEPTION:
      return Tr("exception", "Exception");
    case FaultRule::Kind::WRONG_CRC:
      return Tr("wrong CRC", "falsche CRC");
    case FaultRule::Kind::TRUNCATED:
      return Tr("truncated answer", "gekürzte Antwort");
    case FaultRule::Kind::BUSY:
      return Tr("busy", "beschäftigt");
    case FaultRule::Kind::SPLIT:
      return Tr("split answer", "geteilte Antwort");
    case FaultRule::Kind::LATE:
      return Tr("late answer", "späte Antwort");
    case FaultRule::Kind::OTHER_UNIT:
      return Tr("answer from unit", "Antwort von Unit");
    case FaultRule::Kind::GARBAGE:
      return Tr("garbage", "Störbytes");
    case FaultRule::Kind::RESET:
      return Tr("connection reset", "Verbindung zurückgesetzt");
    case FaultRule::Kind::WRONG_TID:
      return Tr("wrong transaction id", "falsche Transaktions-ID");
  }
  return {};
}

void SlaveFaults::SetRules(std::vector<FaultRule> rules) {
  std::vector<State> states;
  for (FaultRule& rule : rules) {
    State s;
    // The seed is read before the move below gives the rule away.
    s.random.seed(rule.seed);
    s.rule = std::move(rule);
    states.push_back(std::move(s));
  }
  // The new list is built before the lock is taken, so Decide waits only for the swap. Setting the
  // same rules again still restarts their random sequences.
  std::lock_guard lock(mutex_);
  states_ = std::move(states);
  // Lets Decide return without the lock while there are no rules.
  any_.store(!states_.empty(), std::memory_order_release);
}

std::vector<FaultRule> SlaveFaults::Rules() const {
  std::lock_guard lock(mutex_);
  std::vector<FaultRule> rules;
  for (const State& s : states_) rules.push_back(s.rule);
  return rules;
}

namespace {

void AddText(std::string& text, const std::string& part) {
  if (!text.empty()) text += ", ";
  text += part;
}

// A draw in [0, 1) from the rule's own sequence; the same on every standard library, unlike
// the distributions.
double Draw(std::mt19937& random) {
  // The generator's largest value is 4294967295, so the quotient stays below 1.
  return static_cast<double>(random()) / 4294967296.0;
}

bool Fires(FaultRule& rule, uint64_t matched, std::mt19937& random) {
  switch (rule.trigger) {
    case FaultRule::Trigger::EVERY_NTH:
      // With everyN 3 the matches 3, 6 and 9 fire. Values up to 1 fire each time and never reach
      // the modulo, which 0 would break.
      return rule.everyN <= 1 || matched % rule.everyN == 0;
    case FaultRule::Trigger::PERCENT:
      // The draw stays below 100, so 100 percent always fires and 0 never does.
      return Draw(random) * 100.0 < rule.percent;
    case FaultRule::Trigger::ALWAYS:
      return true;
  }
  return false;
}

}  // namespace

FaultDecision SlaveFaults::Decide(uint8_t unitId, uint8_t functionCode, bool rtuFraming,
                                  bool tcpLink) {
  FaultDecision d;
  if (!any_.load(std::memory_order_acquire)) return d;
  std::lock_guard lock(mutex_);
  for (State& s : states_) {
    FaultRule& rule = s.rule;
    // A negative unit id or function code in the rule matches any request.
    if (rule.unitId >= 0 && rule.unitId != unitId) continue;
    if (rule.functionCode >= 0 && rule.functionCode != functionCode) continue;
    if (rule.kind == FaultRule::Kind::WRONG_CRC && !rtuFraming) continue;
    if (rule.kind == FaultRule::Kind::WRONG_TID && rtuFraming) continue;
    if (rule.kind == FaultRule::Kind::RESET && !tcpLink) continue;
    // The count rises only after the filters above, so "every Nth" counts the requests this rule
    // applies to, not all requests.
    if (!Fires(rule, ++s.matched, s.random)) continue;
    const std::string name = FaultKindName(rule.kind);
    switch (rule.kind) {
      case FaultRule::Kind::DELAY: {
        // Bounds given in the wrong order are swapped and negative ones become 0.
        const int low = std::max(0, std::min(rule.delayMinMs, rule.delayMaxMs));
        const int high = std::max(0, std::max(rule.delayMinMs, rule.delayMaxMs));
        // The + 1 makes the upper bound reachable: for 100 to 300 a draw of 0.5 gives 100 +
        // int(0.5 * 201) = 200.
        const int ms = low + static_cast<int>(Draw(s.random) * (high - low + 1));
        // Delays add up over all DELAY and LATE rules that fire.
        d.delayMs += ms;
        AddText(d.text, name + " " + std::to_string(ms) + " ms");
        break;
      }
      case FaultRule::Kind::NO_ANSWER:
        d.noAnswer = true;
        AddText(d.text, name);
        break;
      case FaultRule::Kind::EXCEPTION:
      case FaultRule::Kind::BUSY:
        // 0 means no exception yet, so the first rule to set a code wins and a later one adds no
        // text either.
        if (d.exceptionCode == 0) {
          d.exceptionCode = rule.kind == FaultRule::Kind::BUSY ? 6 : rule.exceptionCode;
          AddText(d.text, name + " " + std::to_string(d.exceptionCode));
        }
        break;
      case FaultRule::Kind::WRONG_CRC:
        d.wrongCrc = true;
        AddText(d.text, name);
        break;
      case FaultRule::Kind::TRUNCATED:
        d.truncated = true;
        AddText(d.text, name);
        break;
      case FaultRule::Kind::SPLIT:
        // The first part has at least one byte. A later SPLIT rule replaces these values instead
        // of adding to them.
        d.splitAfter = static_cast<size_t>(std::max(1, rule.splitAfter));
        d.splitGapMs = std::max(0, rule.gapMs);
        AddText(d.text, name + " " + std::to_string(d.splitAfter) + " + " +
                            std::to_string(d.splitGapMs) + " ms");
        break;
      case FaultRule::Kind::LATE: {
        // Timeout 1000 and margin 200 give 1200 ms.
        const int ms = std::max(0, rule.timeoutMs) + std::max(0, rule.marginMs);
        d.delayMs += ms;
        AddText(d.text, name + " " + std::to_string(ms) + " ms");
        break;
      }
      case FaultRule::Kind::OTHER_UNIT:
        // Without a configured unit the next one is used, and 255 wraps to 0.
        d.otherUnit = rule.otherUnit >= 0 ? rule.otherUnit & 0xFF : (unitId + 1) & 0xFF;
        AddText(d.text, name + " " + std::to_string(d.otherUnit));
        break;
      case FaultRule::Kind::GARBAGE:
        // At most 256 bytes per rule and side; several rules append. The bytes come from the same
        // sequence as the trigger's draws, so the seed repeats them too.
        for (int i = 0; i < std::clamp(rule.garbageBefore, 0, 256); ++i) {
          d.garbageBefore.push_back(static_cast<uint8_t>(s.random()));
        }
        for (int i = 0; i < std::clamp(rule.garbageAfter, 0, 256); ++i) {
          d.garbageAfter.push_back(static_cast<uint8_t>(s.random()));
        }
        AddText(d.text, name + " " + std::to_string(d.garbageBefore.size()) + " + " +
                            std::to_string(d.garbageAfter.size()));
        break;
      case FaultRule::Kind::RESET:
        d.reset = true;
        AddText(d.text, name);
        break;
      case FaultRule::Kind::WRONG_TID:
        d.wrongTid = true;
        AddText(d.text, name);
        break;
    }
  }
  return d;
}

void ApplyFaultToFrame(const FaultDecision& fault, bool rtuFraming, size_t unitAt,
                       std::vector<uint8_t>& frame) {
  // A frame without both unit id and function code stays untouched, which also keeps the
  // subtraction for the truncation from underflowing.
  if (frame.size() < unitAt + 2) return;
  if (fault.otherUnit >= 0) {
    frame[unitAt] = static_cast<uint8_t>(fault.otherUnit);
    // The CRC is renewed so that the wrong unit is the frame's only flaw. This has to precede the
    // wrong CRC step, which it would otherwise undo.
    if (rtuFraming && frame.size() >= 4) {
      const uint16_t crc = Crc16(frame.data(), frame.size() - 2);
      frame[frame.size() - 2] = static_cast<uint8_t>(crc & 0xFF);
      frame[frame.size() - 1] = static_cast<uint8_t>(crc >> 8);
    }
  }
  if (fault.wrongTid && !rtuFraming && unitAt >= 2) {
    frame[1] = static_cast<uint8_t>(frame[1] + 1);
    // Carries into the high byte: 0x00FF becomes 0x0100.
    if (frame[1] == 0) frame[0] = static_cast<uint8_t>(frame[0] + 1);
  }
  if (fault.wrongCrc && rtuFraming && frame.size() >= 4) {
    // XOR with a nonzero mask changes the byte whatever its value, so the CRC never stays right by
    // chance.
    frame[frame.size() - 1] ^= 0xA5;
    frame[frame.size() - 2] ^= 0x5A;
  }
  // Last, because the CRC steps find their bytes from the frame's end. With unitAt 0, a frame of 9
  // bytes keeps 2 + 7 / 2 = 5.
  if (fault.truncated) {
    // Unit id and function code stay, then half of the rest: the master sees a frame that
    // begins right and never ends.
    const size_t rest = frame.size() - unitAt - 2;
    frame.resize(unitAt + 2 + rest / 2);
  }
}
