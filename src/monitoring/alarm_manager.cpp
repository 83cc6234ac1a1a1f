// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/alarm_manager.hpp"

#include <array>

#include "model/value_text.hpp"
#include "text/language.hpp"

namespace {

// Turns each polled number into alarm events. Evaluate checks the scaled value against up to four
// limits and, if the detail asks for it, the raw value against the previous one; Raise stores each
// finding and hands it to the listeners. While a limit stays violated its key remains in
// activeKeys_, so a lasting violation gives one event until the value is back within the limit.
// One mutex guards the list, the keys, the last values and the listeners.
struct Condition {
  const char* name;
  Modbus::AlarmType type;
  bool high;
  double limit;
};

// A number in a message as the detail's values are shown: three decimals with a ".", then a
// blank and the unit when there is one. The number is taken as it is (already scaled, or raw).
std::string MessageNumber(double value, const std::string& unit) {
  return FormatValueText(Modbus::DecodedValue(value), 1.0, 0.0, NumberForm::Display, unit);
}

}  // namespace

const char* AlarmTypeText(Modbus::AlarmType type) {
  switch (type) {
    case Modbus::AlarmType::ThresholdWarning:
      return Tr("Threshold warning", "Schwellenwert Warnung");
    case Modbus::AlarmType::ThresholdAlarm:
      return Tr("Threshold alarm", "Schwellenwert Alarm");
    case Modbus::AlarmType::ValueChanged:
      return Tr("Value changed", "Wert geändert");
  }
  return "?";
}

void AlarmManager::Evaluate(const Modbus::ModbusDetail& d, double x, int64_t timestampMs) {
  const double scaled = ScaledNumber(x, d.scale, d.offset);

  // In checking order; a pair of limits is off only when both of its values are 0.
  std::array<Condition, 4> conditions;
  size_t count = 0;
  // With alarmHigh 80 and alarmLow 0 both limits are checked, so a scaled value of -1 raises
  // ALARM_LOW.
  if (d.alarmHigh != 0 || d.alarmLow != 0) {
    conditions[count++] = {"ALARM_HIGH", Modbus::AlarmType::ThresholdAlarm, true, d.alarmHigh};
    conditions[count++] = {"ALARM_LOW", Modbus::AlarmType::ThresholdAlarm, false, d.alarmLow};
  }
  if (d.warnHigh != 0 || d.warnLow != 0) {
    conditions[count++] = {"WARN_HIGH", Modbus::AlarmType::ThresholdWarning, true, d.warnHigh};
    conditions[count++] = {"WARN_LOW", Modbus::AlarmType::ThresholdWarning, false, d.warnLow};
  }

  const std::string keyPrefix = std::to_string(d.id) + "_";
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    const Condition& c = conditions[i];
    // A value equal to its limit is no violation. A NaN compares false both ways, so it ends a
    // violation like a value within the limits.
    const bool violated = c.high ? scaled > c.limit : scaled < c.limit;
    std::string key = keyPrefix + c.name;
    if (!violated) {
      activeKeys_.erase(key);
      continue;
    }
    if (!activeKeys_.insert(std::move(key)).second) continue;  // still the same violation
    Raise(d, c.type,
          d.name + (c.high ? " > " : " < ") + MessageNumber(c.limit, d.unit) +
              Tr(" (is: ", " (ist: ") + MessageNumber(scaled, d.unit) + ")",
          timestampMs);
  }

  if (!d.alarmOnChange) return;
  // try_emplace leaves a stored value alone, so last still holds the previous reading; a detail's
  // first value is only remembered and raises nothing.
  const auto [last, first] = lastValues_.try_emplace(d.id, x);
  if (first) return;
  // A NaN on either side compares unequal, so it counts as a change.
  if (last->second != x) {
    Raise(d, Modbus::AlarmType::ValueChanged,
          d.name + Tr(" changed: ", " geändert: ") + MessageNumber(last->second, "") + " -> " +
              MessageNumber(x, ""),
          timestampMs);
  }
  last->second = x;
}

// Evaluate calls this with mutex_ held; locking it again here would deadlock, as std::mutex is not
// recursive.
void AlarmManager::Raise(const Modbus::ModbusDetail& detail, Modbus::AlarmType type,
                         std::string message, int64_t timestampMs) {
  Modbus::AlarmEvent event;
  event.timestamp = timestampMs;
  event.detailId = detail.id;
  event.detailName = detail.name;
  event.type = type;
  event.message = std::move(message);
  events_.push_back(std::move(event));
  // Listeners get a reference into events_, which a later push_back may move, so whoever keeps the
  // event must copy it.
  if (callback_) callback_(events_.back());
  for (const EventCallback& subscriber : subscribers_) subscriber(events_.back());
}

void AlarmManager::Acknowledge(int64_t index) {
  std::lock_guard lock(mutex_);
  // The negative case is tested first because the cast would turn it into a huge index.
  if (index < 0 || static_cast<uint64_t>(index) >= events_.size()) return;
  events_[static_cast<size_t>(index)].acknowledged = true;
}

void AlarmManager::AcknowledgeAll() {
  std::lock_guard lock(mutex_);
  for (auto& e : events_) e.acknowledged = true;
}

void AlarmManager::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  // Without this, a limit still violated would raise no new event after the list was emptied.
  activeKeys_.clear();
}

size_t AlarmManager::UnacknowledgedCount() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& e : events_) n += e.acknowledged ? 0 : 1;
  return n;
}

std::vector<Modbus::AlarmEvent> AlarmManager::Snapshot() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void AlarmManager::SetEventCallback(EventCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void AlarmManager::AddSubscriber(EventCallback subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(subscriber));
}
