// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm engine: limits, change detection, acknowledgement and clearing.
#include "monitoring/alarm_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/language_guard.hpp"
#include "text/language.hpp"

namespace {

using Modbus::AlarmType;

// Sequences of raw values go through AlarmManager, and the events it raises are compared with the
// expected ones. Evaluate compares the scaled value with the limits and the raw value with the
// previous one, and appends an event when a condition is newly entered. The manager thus remembers
// active conditions and last values per detail id, which makes the order of the calls part of each
// test. Snapshot gives the list to inspect, whose positions are also what Acknowledge takes.
// Further tests cover clearing and the texts in both languages.
constexpr int64_t kNow = 1709294400750;  // 2024-03-01 12:00:00.750 UTC

// Warning and alarm limits work as pairs. A pair with both at 0 is off, but one limit other than 0
// switches on both, and the other is then compared as 0. Designated initializers in the tables
// must follow this order of declaration.
struct Limits {
  double warnLow = 0, warnHigh = 0, alarmLow = 0, alarmHigh = 0;
};

// The default id is shared by every detail that names none. Two details evaluated by one manager
// need different ids, or they would share conditions and last values.
Modbus::ModbusDetail Detail(std::string name, std::string unit, Limits l, bool onChange = false,
                            double scale = 1.0, double offset = 0.0, int32_t id = 17) {
  Modbus::ModbusDetail d;
  d.id = id;
  d.name = std::move(name);
  d.unit = std::move(unit);
  d.warnLow = l.warnLow;
  d.warnHigh = l.warnHigh;
  d.alarmLow = l.alarmLow;
  d.alarmHigh = l.alarmHigh;
  d.alarmOnChange = onChange;
  d.scale = scale;
  d.offset = offset;
  return d;
}

struct Expected {
  size_t step;  // index of the value whose evaluation raised it
  AlarmType type;
  std::string message;
};

TEST(AlarmManager, SequencesRaiseOneEventPerEntryIntoAViolation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Names the rule under test and appears in the trace when a check in the row fails.
    const char* name;
    bool english;
    Modbus::ModbusDetail detail;
    // Raw values, fed in turn to one manager, so an earlier value decides whether a later one
    // raises anything.
    std::vector<double> values;
    std::vector<Expected> events;
  };
  // In the first row 85 enters the warning, and 105 adds the alarm while the warning stays active.
  // Only 70 ends the warning, so the final 85 raises it anew. Limits are strict: with offset 20
  // the value 80 becomes 100 and does not violate a limit of 100, while 85 becomes 105 and does.
  // Within one evaluation the alarm comes before the warning and the high limit before the low
  // one.
  const Case cases[] = {
      {"warning, then alarm, then the warning again after leaving it",
       true,
       Detail("Temp", "°C", {.warnHigh = 80, .alarmHigh = 100}),
       {70, 85, 90, 105, 105, 95, 85, 70, 85},
       {{1, AlarmType::ThresholdWarning, "Temp > 80.000 °C (is: 85.000 °C)"},
        {3, AlarmType::ThresholdAlarm, "Temp > 100.000 °C (is: 105.000 °C)"},
        {8, AlarmType::ThresholdWarning, "Temp > 80.000 °C (is: 85.000 °C)"}}},
      {"above both limits at once raises one of each, alarm first",
       true,
       Detail("Temp", "°C", {.warnHigh = 80, .alarmHigh = 100}),
       {105},
       {{0, AlarmType::ThresholdAlarm, "Temp > 100.000 °C (is: 105.000 °C)"},
        {0, AlarmType::ThresholdWarning, "Temp > 80.000 °C (is: 105.000 °C)"}}},
      {"limit and value as the detail shows its values: three decimals, a blank, the unit",
       true,
       Detail("Level", "%", {.warnHigh = 80.25}, false, 0.5),
       {161},
       {{0, AlarmType::ThresholdWarning, "Level > 80.250 % (is: 80.500 %)"}}},
      {"a value equal to a limit violates nothing",
       true,
       Detail("P", "bar", {.warnLow = 10, .warnHigh = 80, .alarmLow = 10, .alarmHigh = 80}),
       {80, 10},
       {}},
      {"one warning limit set: the other is compared as 0",
       true,
       Detail("T", "", {.warnLow = 10}),
       {5, 20, -3},
       {{0, AlarmType::ThresholdWarning, "T > 0.000 (is: 5.000)"},
        {0, AlarmType::ThresholdWarning, "T < 10.000 (is: 5.000)"},
        {2, AlarmType::ThresholdWarning, "T < 10.000 (is: -3.000)"}}},
      {"one alarm limit set: above 0 violates ALARM_HIGH",
       true,
       Detail("T", "V", {.alarmLow = 10}),
       {1},
       {{0, AlarmType::ThresholdAlarm, "T > 0.000 V (is: 1.000 V)"},
        {0, AlarmType::ThresholdAlarm, "T < 10.000 V (is: 1.000 V)"}}},
      {"all limits 0 and no change detection: never anything",
       true,
       Detail("T", "V", {}),
       {1, -1000, 1e9, 0},
       {}},
      {"change detection: the first value only stores it",
       true,
       Detail("Pump", "", {}, true),
       {1, 1, 2, 2, 1},
       {{2, AlarmType::ValueChanged, "Pump changed: 1.000 -> 2.000"},
        {4, AlarmType::ValueChanged, "Pump changed: 2.000 -> 1.000"}}},
      {"thresholds look at the scaled value, change detection at the raw one",
       true,
       Detail("Flow", "m3", {.alarmHigh = 50}, true, 0.1),
       {1000, 900, 400},
       {{0, AlarmType::ThresholdAlarm, "Flow > 50.000 m3 (is: 100.000 m3)"},
        {1, AlarmType::ValueChanged, "Flow changed: 1000.000 -> 900.000"},
        {2, AlarmType::ValueChanged, "Flow changed: 900.000 -> 400.000"}}},
      {"offset applies before the comparison",
       true,
       Detail("T", "", {.alarmHigh = 100}, false, 1.0, 20),
       {80, 85},
       {{1, AlarmType::ThresholdAlarm, "T > 100.000 (is: 105.000)"}}},
      {"a NaN counts as a change and violates no limit",
       true,
       Detail("N", "", {.warnHigh = 1}, true),
       {0, nan, nan},
       {{1, AlarmType::ValueChanged, "N changed: 0.000 -> nan"},
        {2, AlarmType::ValueChanged, "N changed: nan -> nan"}}},
      {"German low limit",
       false,
       Detail("Temp", "°C", {.warnLow = 10, .warnHigh = 80}),
       {5},
       {{0, AlarmType::ThresholdWarning, "Temp < 10.000 °C (ist: 5.000 °C)"}}},
      {"German change",
       false,
       Detail("Pump", "", {}, true),
       {0, 1},
       {{1, AlarmType::ValueChanged, "Pump geändert: 0.000 -> 1.000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages are composed in the language set at the time, so it is chosen before the first
    // evaluation.
    LanguageGuard language(c.english);
    // A new manager per case, because the cases share an id and would otherwise inherit conditions
    // and last values.
    AlarmManager alarms;
    std::vector<Modbus::AlarmEvent> seen;
    alarms.SetEventCallback([&](const Modbus::AlarmEvent& e) { seen.push_back(e); });
    std::vector<Expected> got;
    for (size_t step = 0; step < c.values.size(); ++step) {
      // Events are appended, so those from this index onwards were raised by the current step.
      // That is how an event gets its step number.
      const size_t before = alarms.Snapshot().size();
      alarms.Evaluate(c.detail, c.values[step], kNow);
      const auto events = alarms.Snapshot();
      for (size_t i = before; i < events.size(); ++i) {
        got.push_back({step, events[i].type, events[i].message});
        EXPECT_EQ(events[i].detailId, c.detail.id);
        EXPECT_EQ(events[i].detailName, c.detail.name);
        EXPECT_EQ(events[i].timestamp, kNow);
        EXPECT_FALSE(events[i].acknowledged);
      }
    }
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].step, c.events[i].step) << i;
      EXPECT_EQ(got[i].type, c.events[i].type) << i;
      EXPECT_EQ(got[i].message, c.events[i].message) << i;
    }
    // The callback saw exactly the events of the list, in order.
    const auto events = alarms.Snapshot();
    ASSERT_EQ(seen.size(), events.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, events[i].message);
  }
}

TEST(AlarmManager, ConditionsAreKeptPerDetail) {
  English english;
  AlarmManager alarms;
  const auto a = Detail("A", "", {.warnHigh = 1}, false, 1.0, 0.0, 1);
  const auto b = Detail("B", "", {.warnHigh = 1}, false, 1.0, 0.0, 2);
  alarms.Evaluate(a, 5, kNow);
  alarms.Evaluate(b, 5, kNow);
  // A is still above its limit and raises nothing, even though B was evaluated in between. Had B's
  // evaluation disturbed A's condition, there would be a third event.
  alarms.Evaluate(a, 5, kNow);
  ASSERT_EQ(alarms.Snapshot().size(), 2u);
  EXPECT_EQ(alarms.Snapshot()[1].detailName, "B");
}

TEST(AlarmManager, ClearEmptiesListAndConditionsButKeepsLastValues) {
  English english;
  AlarmManager alarms;
  const auto temp = Detail("Temp", "", {.warnHigh = 80});
  const auto pump = Detail("Pump", "", {}, true, 1.0, 0.0, 3);
  alarms.Evaluate(temp, 90, kNow);
  alarms.Evaluate(pump, 1, kNow);
  alarms.Evaluate(pump, 2, kNow);
  // One event is the temperature warning, the other the pump's change from 1 to 2. The pump's
  // first value was only stored.
  ASSERT_EQ(alarms.UnacknowledgedCount(), 2u);

  alarms.Clear();
  EXPECT_TRUE(alarms.Snapshot().empty());
  EXPECT_EQ(alarms.UnacknowledgedCount(), 0u);

  alarms.Evaluate(temp, 90, kNow);  // still violated: a fresh event
  alarms.Evaluate(pump, 2, kNow);   // same as the value seen before Clear: nothing
  alarms.Evaluate(pump, 4, kNow);
  const auto events = alarms.Snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Temp > 80.000 (is: 90.000)");
  // The old value 2 in this message was stored before Clear. Had it been forgotten, 4 would have
  // counted as a first value and raised nothing.
  EXPECT_EQ(events[1].message, "Pump changed: 2.000 -> 4.000");
}

TEST(AlarmManager, Acknowledgement) {
  English english;
  AlarmManager alarms;
  const auto temp = Detail("Temp", "", {.warnHigh = 80, .alarmHigh = 100}, true);
  alarms.Evaluate(temp, 90, kNow);   // warning
  alarms.Evaluate(temp, 110, kNow);  // alarm and change
  // Change detection is on as well: 90 raises the warning and is stored, then 110 raises the alarm
  // and the change. The warning is still active at 110 and is not repeated.
  ASSERT_EQ(alarms.UnacknowledgedCount(), 3u);

  // One index below the list, one just past its end and one beyond 32 bits. Cut down to 32 bits, 1
  // << 40 would be 0 and would wrongly acknowledge the first event.
  for (int64_t outside : {int64_t{-1}, int64_t{3}, int64_t{1} << 40}) alarms.Acknowledge(outside);
  EXPECT_EQ(alarms.UnacknowledgedCount(), 3u);

  // Takes the position in the list, not the detail's id, which is the same for these three events.
  alarms.Acknowledge(1);
  auto events = alarms.Snapshot();
  EXPECT_FALSE(events[0].acknowledged);
  EXPECT_TRUE(events[1].acknowledged);
  EXPECT_FALSE(events[2].acknowledged);
  EXPECT_EQ(alarms.UnacknowledgedCount(), 2u);

  alarms.AcknowledgeAll();
  EXPECT_EQ(alarms.UnacknowledgedCount(), 0u);
  // An acknowledged condition that is still violated raises nothing new.
  alarms.Evaluate(temp, 110, kNow);
  // The value also equals the last one, so change detection stays quiet too.
  EXPECT_EQ(alarms.Snapshot().size(), 3u);
}

TEST(AlarmManager, TypeTexts) {
  // The text is chosen at the call, so switching this global is enough to get the other language
  // from the same function.
  isEnglish = true;
  EXPECT_STREQ(AlarmTypeText(AlarmType::ThresholdWarning), "Threshold warning");
  EXPECT_STREQ(AlarmTypeText(AlarmType::ThresholdAlarm), "Threshold alarm");
  EXPECT_STREQ(AlarmTypeText(AlarmType::ValueChanged), "Value changed");
  isEnglish = false;
  EXPECT_STREQ(AlarmTypeText(AlarmType::ThresholdWarning), "Schwellenwert Warnung");
  EXPECT_STREQ(AlarmTypeText(AlarmType::ThresholdAlarm), "Schwellenwert Alarm");
  EXPECT_STREQ(AlarmTypeText(AlarmType::ValueChanged), "Wert geändert");
  // A value outside the enumeration still yields a printable string, so callers need no null
  // check.
  EXPECT_STREQ(AlarmTypeText(static_cast<AlarmType>(7)), "?");
}

}  // namespace
