// SPDX-License-Identifier: GPL-3.0-or-later
// The posted events: routing, log batching and the log box's bound, and posting after shutdown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include "test_window.hpp"
#include "ui/app_events.hpp"
#include "ui/connection_panel.hpp"
#include "ui/event_poster.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"

namespace {

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* target, int type) : type_(type) { target->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (static_cast<int>(event->type()) == type_) ++count;
    return false;
  }
  int count = 0;

 private:
  int type_;
};

TEST(LogBox, AppendsAsReceivedAndKeepsTheNewestLines) {
  LogBox box;
  box.Append("one\r\ntwo\r\n");
  box.Append("th");
  box.Append("ree\r\n");
  EXPECT_EQ(box.Lines(), (QStringList{"one", "two", "three"}));

  QString text;
  for (int i = 0; i < LogBox::kMaxLines + 50; ++i) text += QString::number(i) + "\r\n";
  box.Append(text);
  const QStringList lines = box.Lines();
  ASSERT_EQ(lines.size(), LogBox::kMaxLines);
  EXPECT_EQ(lines.front(), "50");
  EXPECT_EQ(lines.back(), QString::number(LogBox::kMaxLines + 49));
}

TEST(PostedLog, LinesFromAWorkerArriveBatchedInOrder) {
  TestWindow t;
  EventCounter logEvents(t.window.get(), WM_APP_LOG);
  const auto& log = t.context.panelConnection.logCallback;
  for (int i = 0; i < 1000; ++i) log("line " + std::to_string(i));
  RegisterTab& r = t.window->registerTab();
  ASSERT_TRUE(WaitFor([&] { return r.log().Lines().size() == 1000; }));
  // One event took all of them, handed on at most once for the second slice.
  EXPECT_LE(logEvents.count, 2);
  const QStringList lines = t.LogLines();
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 999");

  const int handled = logEvents.count;
  log("after");  // a new event once the last one was handled
  ProcessPending();
  EXPECT_EQ(logEvents.count, handled + 1);
  EXPECT_EQ(t.LogLines().back(), "after");
}

TEST(PostedLog, AWaitingBatchKeepsOnlyWhatTheBoxWouldKeep) {
  TestWindow t;
  EventPoster& poster = *t.window->poster();
  const size_t total = EventPoster::kMaxPendingLines + 10;
  for (size_t i = 0; i < total; ++i) poster.PostLog(std::to_string(i));
  EXPECT_EQ(poster.DroppedLogLines(), 10u);
  LogBox& box = t.window->registerTab().log();
  ASSERT_TRUE(WaitFor([&] { return box.blockCount() == LogBox::kMaxLines + 1; }, 20000));
  const QStringList lines = t.LogLines();
  ASSERT_EQ(lines.size(), LogBox::kMaxLines);
  EXPECT_EQ(lines.front(), "10");
  EXPECT_EQ(lines.back(), QString::number(total - 1));
}

// A request's result line stands after every line posted before it and before every line
// posted after it, even when a flood of lines is still being shown in slices.
TEST(PostedLog, ARequestResultWaitsForTheLinesPostedBeforeIt) {
  TestWindow t;
  EventPoster& poster = *t.window->poster();
  const int before = 20'000;  // many slices' worth
  for (int i = 0; i < before; ++i) poster.PostLog("line " + std::to_string(i));
  RequestResult write;
  write.kind = RequestResult::Write;
  write.ok = true;
  write.function = Modbus::FunctionCode::WriteSingleRegister;
  write.address = 7;
  write.registers = {5};
  poster.PostRequestResult(write);
  const int after = 5'000;
  for (int i = 0; i < after; ++i) poster.PostLog("after " + std::to_string(i));
  LogBox& box = t.window->registerTab().log();
  ASSERT_TRUE(WaitFor([&] { return box.Lines().size() == before + 1 + after; }, 20000));
  const QStringList lines = box.Lines();
  EXPECT_EQ(lines[before - 1], QString("line %1").arg(before - 1));
  EXPECT_EQ(lines[before], "[Master] FC 6 (0x06) Register 7 = 5");
  EXPECT_EQ(lines[before + 1], "after 0");
  EXPECT_EQ(lines.back(), QString("after %1").arg(after - 1));
}

TEST(PostedEvents, PollResultsGoToThePageOfTheirSource) {
  TestWindow t;
  RegisterTab& r = t.window->registerTab();
  EventPoster& poster = *t.window->poster();
  // The cyclic poll reads its block raw; the page decodes it with the read group's type.
  Modbus::PollingResult good;
  good.ok = true;
  good.value = std::vector<uint16_t>{12, 7};
  Modbus::PollingResult failed;
  failed.error = "Read error";

  poster.PostPollResults(0, {good});  // the structure poll's: not this page's
  poster.PostPollResults(1, {});
  ProcessPending();
  EXPECT_EQ(r.decodedEdit->text(), "");
  EXPECT_TRUE(t.LogLines().isEmpty());

  poster.PostPollResults(1, {good, failed});
  ProcessPending();
  EXPECT_EQ(r.decodedEdit->text(), "12");
  EXPECT_EQ(t.LogLines(), QStringList{"[Poll] 12"});
  EXPECT_EQ(r.regEdits[0]->text(), "0");  // the poll leaves the registers alone

  // A failed cycle leaves nothing that looks current and says so; the next good one clears it.
  poster.PostPollResults(1, {failed, good});
  ProcessPending();
  EXPECT_EQ(r.decodedEdit->text(), "");
  EXPECT_EQ(r.regEdits[0]->text(), "");
  EXPECT_EQ(t.window->panel().statusLabel->text(), "Cyclic read failed");
  EXPECT_EQ(t.LogLines(), QStringList{"[Poll] 12"});  // nothing logged for it
  poster.PostPollResults(1, {good});
  ProcessPending();
  EXPECT_EQ(r.decodedEdit->text(), "12");
  EXPECT_EQ(t.window->panel().statusLabel->text(), "Disconnected");
}

TEST(PostedEvents, TraceAndAlarmSignalsAreCoalesced) {
  TestWindow t;
  EventCounter traces(t.window.get(), WM_APP_TRACE);
  EventCounter alarms(t.window.get(), WM_APP_ALARM);
  for (int i = 0; i < 50; ++i) t.context.traceLog.Append(Modbus::TraceFrame{});
  for (int i = 0; i < 50; ++i) t.window->poster()->PostAlarm();
  ProcessPending();
  EXPECT_EQ(traces.count, 1);
  EXPECT_EQ(alarms.count, 1);
  EXPECT_EQ(t.context.traceLog.Size(), 50u);

  t.context.traceLog.Append(Modbus::TraceFrame{});  // handled, so the next one posts again
  ProcessPending();
  EXPECT_EQ(traces.count, 2);
}

TEST(PostedEvents, NothingIsPostedOnceShutdownHasBegun) {
  TestWindow t;
  auto poster = t.window->poster();
  t.context.panelConnection.logCallback("queued before");
  t.window.reset();  // shutdown, and the queued event goes with the window

  EXPECT_TRUE(poster->IsClosed());
  EXPECT_FALSE(poster->PostLog("late"));
  EXPECT_FALSE(poster->PostSlaveWrite(1, {2}));
  EXPECT_FALSE(poster->PostPollResults(1, {}));
  EXPECT_FALSE(poster->PostTrace());
  // The callbacks left on the stores still run, and reach nothing.
  t.context.panelConnection.logCallback("late");
  t.context.panelConnection.registerWriteCallback(1, {2});
  t.context.traceLog.Append(Modbus::TraceFrame{});
  ProcessPending();
  EXPECT_EQ(t.context.traceLog.Size(), 1u);
}

TEST(PostedEvents, StructurePollAndAlarmManagerReachTheWindow) {
  TestWindow t;
  EventCounter alarms(t.window.get(), WM_APP_ALARM);
  EventCounter results(t.window.get(), WM_APP_POLL_RESULTS);
  Modbus::ModbusDetail detail;
  detail.id = 5;
  detail.alarmHigh = 10;
  t.context.alarms.Evaluate(detail, 50, 1709294400750);
  // A good reading: a failed one would add its own line ("read failed") to the log.
  Modbus::PollingResult good;
  good.ok = true;
  t.context.structurePoll.resultsCallback(0, {good});
  t.context.structurePoll.logCallback("[Poll] Connected.\r\n");
  ProcessPending();
  EXPECT_EQ(alarms.count, 1);
  EXPECT_EQ(results.count, 1);
  EXPECT_EQ(t.LogLines(), QStringList{"[Poll] Connected."});
}

}  // namespace
