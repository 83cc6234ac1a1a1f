// SPDX-License-Identifier: GPL-3.0-or-later
// The Alarms tab: events of a structure poll against libmodbus, the count while another tab is
// shown, the cells in both languages, acknowledge and clear.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdlib>
#include <ctime>
#include <string>

#include "model/demo_structure.hpp"
#include "support/libmodbus_server.hpp"
#include "test_window.hpp"
#include "ui/alarms_tab.hpp"
#include "ui/command_ids.hpp"
#include "ui/local_time.hpp"

namespace {

// Checks the alarm list through a complete window, and the time format it uses. The first test
// lets a structure poll raise the events from a device's registers; the second feeds the alarm
// manager by hand, which needs no device and gives fixed values. Both let pending events run after
// a change and before they look at the widgets, and switch to the Alarms page before they expect
// rows.
constexpr int64_t kReadingMs = 1709294400750;  // when the readings below were taken

// A cell without an item becomes a visible placeholder, so it fails the comparison instead of
// dereferencing null.
QStringList Row(const QTableWidget& list, int row) {
  QStringList cells;
  for (int c = 0; c < list.columnCount(); ++c) {
    const QTableWidgetItem* item = list.item(row, c);
    cells << (item != nullptr ? item->text() : QString("<none>"));
  }
  return cells;
}

// A limit of 0 is off: with warnHigh 10 and alarmHigh 0, a value of 20 raises a warning and no
// alarm.
Modbus::ModbusDetail Limited(int32_t id, const char* name, double warnHigh, double alarmHigh) {
  Modbus::ModbusDetail d;
  d.id = id;
  d.name = name;
  d.warnHigh = warnHigh;
  d.alarmHigh = alarmHigh;
  return d;
}

TEST(AlarmsTab, StructurePollRaisesEventsCountedWhileAnotherTabIsShown) {
  // Drehzahl of the demo device (holding register 104, limits 90 and 100) reads 105; the
  // temperature (float at 100, scale 0.1, offset -50) reads 10 degrees, inside its limits.
  LibmodbusTcpServer device([](modbus_mapping_t* m) {
    // Register 101 stays 0, so the float is 0x44160000, and 600 x 0.1 - 50 gives the 10 degrees.
    m->tab_registers[100] = 0x4416;  // 600.0f
    m->tab_registers[104] = 105;
  });
  TestWindow t;
  Modbus::ModbusStructure demo = DemoStructure();
  demo.port = device.port();
  t.context.structures.AddStructure(demo);
  // The start call below names no structure, so the selection has to be made first.
  t.context.structures.SelectedStructureId = demo.id;
  AlarmsTab& tab = t.window->alarmsTab();
  EXPECT_EQ(tab.countLabel().text(), "Unacknowledged: 0");

  t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  ASSERT_EQ(t.context.structurePoll.DoStartStructPoll("100"), StructPollStart::Started);
  // The poll runs on its own, hence the wait. One reading of 105 passes both limits and gives two
  // events; staying above them adds no more.
  ASSERT_TRUE(WaitFor([&] { return tab.countLabel().text() == "Unacknowledged: 2"; }))
      << tab.countLabel().text().toStdString();
  t.context.structurePoll.StopStructPoll();
  // Updates already queued run first, so that the empty list is no matter of timing.
  ProcessPending();
  EXPECT_EQ(tab.list().rowCount(), 0);  // the hidden list waits for the tab

  t.window->tabs().setCurrentIndex(MainWindow::kAlarmsPage);
  ASSERT_EQ(tab.list().rowCount(), 2);
  // The times of the poll are not known beforehand, so the expected cells take them from the
  // events themselves.
  const auto events = t.context.alarms.Snapshot();
  const QString id = QString::number(events[0].detailId);
  EXPECT_EQ(Row(tab.list(), 0),
            (QStringList{LocalTimeOfDay(events[0].timestamp, false), "Threshold alarm", "Drehzahl",
                         "Drehzahl > 100.000 rpm (is: 105.000 rpm)", "No"}));
  EXPECT_EQ(Row(tab.list(), 1),
            (QStringList{LocalTimeOfDay(events[1].timestamp, false), "Threshold warning",
                         "Drehzahl", "Drehzahl > 90.000 rpm (is: 105.000 rpm)", "No"}));

  t.Click(kIdAlarmAcknowledge);  // nothing selected: nothing happens
  EXPECT_EQ(t.context.alarms.UnacknowledgedCount(), 2u);
  tab.list().selectRow(1);
  t.Click(kIdAlarmAcknowledge);
  EXPECT_EQ(Row(tab.list(), 1).last(), "Yes");
  EXPECT_EQ(Row(tab.list(), 0).last(), "No");
  EXPECT_EQ(tab.countLabel().text(), "Unacknowledged: 1");
  t.Click(kIdAlarmAcknowledgeAll);
  EXPECT_EQ(Row(tab.list(), 0).last(), "Yes");
  EXPECT_EQ(tab.countLabel().text(), "Unacknowledged: 0");
  t.Click(kIdAlarmClearList);
  EXPECT_EQ(tab.list().rowCount(), 0);
  EXPECT_EQ(tab.countLabel().text(), "Unacknowledged: 0");
}

TEST(AlarmsTab, HeadingsAckAndTypesFollowTheLanguage) {
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    TestWindow t(english);
    AlarmManager& alarms = t.context.alarms;
    alarms.Evaluate(Limited(1, "A", 10, 0), 20, kReadingMs);
    alarms.Evaluate(Limited(2, "B", 0, 10), 20, kReadingMs);
    Modbus::ModbusDetail change = Limited(3, "C", 0, 0);
    change.alarmOnChange = true;
    // The first value only sets the reference; the second differs from it and raises the event.
    alarms.Evaluate(change, 1, kReadingMs);
    alarms.Evaluate(change, 2, kReadingMs);
    // The argument is a position in the list, not a detail id: row 1, which is B with id 2, shows
    // as acknowledged below.
    alarms.Acknowledge(1);
    ProcessPending();
    AlarmsTab& tab = t.window->alarmsTab();
    EXPECT_EQ(tab.countLabel().text(), english ? "Unacknowledged: 2" : "Unquittiert: 2");
    t.window->tabs().setCurrentIndex(MainWindow::kAlarmsPage);
    QStringList headers;
    for (int c = 0; c < tab.list().columnCount(); ++c)
      headers << tab.list().horizontalHeaderItem(c)->text();
    const QStringList expected = english
                                     ? QStringList{"Time", "Type", "Detail", "Message", "Ack."}
                                     : QStringList{"Zeit", "Typ", "Detail", "Nachricht", "Quitt."};
    EXPECT_EQ(headers, expected);
    const QString yes = english ? "Yes" : "Ja";
    const QString no = english ? "No" : "Nein";
    ASSERT_EQ(tab.list().rowCount(), 3);
    EXPECT_EQ(Row(tab.list(), 0).mid(1, 2),
              (QStringList{english ? "Threshold warning" : "Schwellenwert Warnung", "A"}));
    EXPECT_EQ(Row(tab.list(), 1).mid(1, 2),
              (QStringList{english ? "Threshold alarm" : "Schwellenwert Alarm", "B"}));
    EXPECT_EQ(Row(tab.list(), 2).mid(1, 2),
              (QStringList{english ? "Value changed" : "Wert geändert", "C"}));
    EXPECT_EQ((QStringList{Row(tab.list(), 0).last(), Row(tab.list(), 1).last(),
                           Row(tab.list(), 2).last()}),
              (QStringList{no, yes, no}));
  }
}

// Alarm and trace times are the local time of day of the zone in force, whole seconds or with the
// milliseconds; the date is dropped.
TEST(LocalTimeOfDay, InTheSystemsZoneWithOrWithoutMilliseconds) {
  const char* saved = std::getenv("TZ");
  // Copied because the pointer from getenv may not survive setenv; saved itself then only tells
  // whether TZ was set.
  const std::string savedZone = saved != nullptr ? saved : "";
  // Times are cut, not rounded: 900 ms stays in second 59. For -7 the split has to go downwards,
  // as it is 23:59:59.993 UTC on the day before, one hour later in Berlin.
  const struct {
    const char* zone;
    int64_t ms;
    const char* seconds;
    const char* millis;
  } cases[] = {
      {"UTC", 86'399'900, "23:59:59", "23:59:59.900"},
      {"Pacific/Kiritimati", 1'700'006'399'900, "13:59:59", "13:59:59.900"},  // UTC+14
      {"Pacific/Kiritimati", 1'700'006'400'000, "14:00:00", "14:00:00.000"},
      {"America/St_Johns", 1'700'000'000'999, "18:43:20", "18:43:20.999"},  // UTC-3:30
      {"Europe/Berlin", 1'688'212'800'007, "14:00:00", "14:00:00.007"},     // summer: UTC+2
      {"Europe/Berlin", -7, "00:59:59", "00:59:59.993"},                    // before 1970
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.ms));
    setenv("TZ", c.zone, 1);
    // The C library takes up the changed variable here.
    tzset();
    EXPECT_EQ(LocalTimeOfDay(c.ms, false).toStdString(), c.seconds);
    EXPECT_EQ(LocalTimeOfDay(c.ms, true).toStdString(), c.millis);
  }
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    // An empty TZ would mean UTC, not the system's zone, so a variable that was not set is removed
    // again.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
