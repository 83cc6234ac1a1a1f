// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/modbus_structure.hpp"

namespace Modbus {

// Values are part of what the Alarms tab shows; any other value reads "?".
enum class AlarmType : int32_t {
  ThresholdWarning = 0,
  ThresholdAlarm = 1,
  ValueChanged = 2,
};

// One entry of the alarm list. Texts are UTF-8.
struct AlarmEvent {
  int64_t timestamp = 0;  // milliseconds since 1970-01-01 UTC
  int32_t detailId = 0;
  std::string detailName;
  AlarmType type = AlarmType::ThresholdWarning;
  std::string message;
  bool acknowledged = false;
};

}  // namespace Modbus

// "Schwellenwert Warnung", "Schwellenwert Alarm", "Wert geändert" (in both languages), "?".
const char* AlarmTypeText(Modbus::AlarmType type);

// Watches polled values against a detail's limits and for change, and keeps the list of events.
// Evaluate runs on the poll thread, everything else on the UI thread; one lock guards it all.
class AlarmManager {
 public:
  using EventCallback = std::function<void(const Modbus::AlarmEvent&)>;

  AlarmManager() = default;
  AlarmManager(const AlarmManager&) = delete;
  AlarmManager& operator=(const AlarmManager&) = delete;

  // x is the raw number of a successful read (numericValue); limits look at x * scale + offset.
  // Raises one event per condition that becomes violated and per change of x when the detail
  // asks for it, each stamped with the reading's time (milliseconds since 1970-01-01 UTC).
  void Evaluate(const Modbus::ModbusDetail& detail, double x, int64_t timestampMs);

  void Acknowledge(int64_t index);  // an index outside the list does nothing
  void AcknowledgeAll();
  // Empties the list and forgets which conditions are violated; the last values stay, so change
  // detection goes on.
  void Clear();
  size_t UnacknowledgedCount() const;
  std::vector<Modbus::AlarmEvent> Snapshot() const;

  // Called for each new event with the manager's lock held: it must only hand the event on
  // (queue it for the front end) and never call back into the manager. Install it before
  // polling starts.
  void SetEventCallback(EventCallback callback);
  // A further listener for new events (the MQTT bridge), called after the event callback under
  // the same lock and with the same rule: it only enqueues. Install it before polling starts.
  void AddSubscriber(EventCallback subscriber);

 private:
  void Raise(const Modbus::ModbusDetail& detail, Modbus::AlarmType type, std::string message,
             int64_t timestampMs);

  mutable std::mutex mutex_;
  std::vector<Modbus::AlarmEvent> events_;
  std::set<std::string> activeKeys_;  // "<detail id>_<condition>", e.g. 17_WARN_HIGH
  std::map<int32_t, double> lastValues_;
  EventCallback callback_;
  std::vector<EventCallback> subscribers_;
};
