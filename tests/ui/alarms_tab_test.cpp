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

namespace {

QStringList Row(const QTableWidget& list, int row) {
  QStringList cells;
  for (int c = 0; c < list.columnCount(); ++c) {
    const QTableWidgetItem* item = list.item(row, c);
    cells << (item != nullptr ? item->text() : QString("<none>"));
  }
  return cells;
}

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
    m->tab_registers[100] = 0x4416;  // 600.0f
    m->tab_registers[104] = 105;
  });
  TestWindow t;
  Modbus::ModbusStructure demo = DemoStructure();
  demo.port = device.port();
  t.context.structures.AddStructure(demo);
  t.context.structures.SelectedStructureId = demo.id;
  AlarmsTab& tab = t.window->alarmsTab();
  EXPECT_EQ(tab.countLabel().text(), "Unacknowledged: 0");

  t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  ASSERT_EQ(t.context.structurePoll.DoStartStructPoll("100"), StructPollStart::Started);
  ASSERT_TRUE(WaitFor([&] { return tab.countLabel().text() == "Unacknowledged: 2"; }))
      << tab.countLabel().text().toStdString();
  t.context.structurePoll.StopStructPoll();
  ProcessPending();
  EXPECT_EQ(tab.list().rowCount(), 0);  // the hidden list waits for the tab

  t.window->tabs().setCurrentIndex(MainWindow::kAlarmsPage);
  ASSERT_EQ(tab.list().rowCount(), 2);
  const auto events = t.context.alarms.Snapshot();
  const QString id = QString::number(events[0].detailId);
  EXPECT_EQ(Row(tab.list(), 0),
            (QStringList{AlarmTimeText(events[0].timestamp), "Schwellenwert Alarm", "Drehzahl",
                         "Drehzahl > 100.000 rpm (is: 105.000 rpm)", "No"}));
  EXPECT_EQ(Row(tab.list(), 1),
            (QStringList{AlarmTimeText(events[1].timestamp), "Schwellenwert Warnung", "Drehzahl",
                         "Drehzahl > 90.000 rpm (is: 105.000 rpm)", "No"}));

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

TEST(AlarmsTab, HeadingsAndAckFollowTheLanguageTypesStayGerman) {
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    TestWindow t(english);
    AlarmManager& alarms = t.context.alarms;
    alarms.Evaluate(Limited(1, "A", 10, 0), 20);
    alarms.Evaluate(Limited(2, "B", 0, 10), 20);
    Modbus::ModbusDetail change = Limited(3, "C", 0, 0);
    change.alarmOnChange = true;
    alarms.Evaluate(change, 1);
    alarms.Evaluate(change, 2);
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
    EXPECT_EQ(Row(tab.list(), 0).mid(1, 2), (QStringList{"Schwellenwert Warnung", "A"}));
    EXPECT_EQ(Row(tab.list(), 1).mid(1, 2), (QStringList{"Schwellenwert Alarm", "B"}));
    EXPECT_EQ(Row(tab.list(), 2).mid(1, 2), (QStringList{"Wert geändert", "C"}));
    EXPECT_EQ((QStringList{Row(tab.list(), 0).last(), Row(tab.list(), 1).last(),
                           Row(tab.list(), 2).last()}),
              (QStringList{no, yes, no}));
  }
}

TEST(AlarmTimeText, WholeSecondsOfTheUtcTimeOfDayWhateverTheZone) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{86'399'900, "23:59:59"}, {0, "00:00:00"}, {1'700'000'000'999, "22:13:20"}};
  for (const auto& c : cases) EXPECT_EQ(AlarmTimeText(c.ms), c.text) << c.ms;
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
