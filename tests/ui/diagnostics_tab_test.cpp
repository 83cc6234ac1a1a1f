// SPDX-License-Identifier: GPL-3.0-or-later
// The Diagnostics tab: the transaction list and statistics over real traffic, the incremental
// model against a full rebuild, coalesced refreshes, Clear and the PCAP export read by tshark.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "diagnostics/transaction_stats.hpp"
#include "engine/frames.hpp"
#include "support/endpoints.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/local_time.hpp"
#include "ui/trace_table_model.hpp"

namespace {

// Takes the display text of each column, which is what the user sees in the table.
QStringList Row(const QAbstractItemModel& model, int row) {
  QStringList cells;
  for (int c = 0; c < model.columnCount(); ++c) cells << model.index(row, c).data().toString();
  return cells;
}

Modbus::TraceFrame Frame(int64_t time, std::vector<uint8_t> request, bool exception = false,
                         bool crc = false, bool timeout = false, int64_t latency = 5) {
  Modbus::TraceFrame f;
  f.timestampUs = (time)*1000;
  f.ipAddress = "10.0.0.7";
  f.port = 502;
  f.unitId = 3;
  f.request = std::move(request);
  f.latencyUs = (latency)*1000;
  f.isException = exception;
  f.isCrcError = crc;
  f.isTimeout = timeout;
  if (!timeout) f.response = {0, 1, 0, 0, 0, 3, 3, 0x83, 2};
  return f;
}

// The function code sits at index 7, so a request of seven bytes has none; the cell test uses this
// for its empty FC cell.
std::vector<uint8_t> RequestWithCode(uint8_t code) {
  return {0, 1, 0, 0, 0, 6, 3, code, 0, 0, 0, 1};
}

// Sets the time-out flag and the cancelled flag together, so the tests show that cancelled wins.
Modbus::TraceFrame Cancelled(int64_t time, int64_t latency) {
  // Cut short while waiting: the engine may have begun counting it as a time-out.
  Modbus::TraceFrame f = Frame(time, RequestWithCode(3), false, false, true, latency);
  f.isCancelled = true;
  return f;
}

// Returns one line per packet with tab-separated fields, an absent field left empty. Error output
// is dropped, and if the pipe cannot be opened or tshark prints nothing the result is empty, which
// fails the comparison in the caller.
std::string RunTshark(const std::string& file, const std::string& ports) {
  const std::string command =
      "tshark -r '" + file + "' " + ports +
      " -T fields -e tcp.dstport -e modbus.func_code -e modbus.exception_code 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads in blocks until fread returns 0, so output longer than the buffer is collected whole.
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(DiagnosticsTab, ListsRealTransactionsCountsThemExportsAndClears) {
  LibmodbusTcpServer device([](modbus_mapping_t* m) { m->tab_registers[10] = 42; });
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TestWindow t;
  DiagnosticsTab& tab = t.window->diagnosticsTab();
  EXPECT_EQ(tab.statistics().text(), "No Data.");

  ModbusConnection& c = t.context.panelConnection;
  ASSERT_TRUE(c.Connect(TcpMaster(device.port())));
  std::vector<uint16_t> regs;
  std::vector<bool> bits;
  EXPECT_TRUE(c.ReadHoldingRegisters(1, 10, 2, regs));
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 2000, 1, regs));  // beyond the mapping: exception 2
  EXPECT_TRUE(c.ReadCoils(1, 0, 8, bits));
  c.Disconnect();
  ASSERT_TRUE(c.Connect(TcpMaster(silent.port())));
  EXPECT_FALSE(c.ReadInputRegisters(1, 0, 1, regs));
  c.Disconnect();

  t.window->tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
  ProcessPending();
  const std::vector<Modbus::TraceFrame> frames = t.context.traceLog.Snapshot();
  ASSERT_EQ(frames.size(), 4u);
  ASSERT_EQ(tab.model().rowCount(), 4);
  const QString devicePort = QString::number(device.port());
  const struct {
    const char* fc;
    const char* status;
    QString address;
  } expected[] = {
      {"FC 3 (0x03) Read Holding Registers", "OK", "127.0.0.1:" + devicePort},
      {"FC 3 (0x03) Read Holding Registers", "Exception", "127.0.0.1:" + devicePort},
      {"FC 1 (0x01) Read Coils", "OK", "127.0.0.1:" + devicePort},
      {"FC 4 (0x04) Read Input Registers", "Timeout",
       "127.0.0.1:" + QString::number(silent.port())},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Modbus::TraceFrame& f = frames[static_cast<size_t>(i)];
    EXPECT_EQ(Row(tab.model(), i),
              (QStringList{LocalTimeOfDay(f.timestampUs / 1000, true), "Master",
                           expected[i].address, "1", expected[i].fc,
                           QString::number(static_cast<double>(f.latencyUs) / 1000.0, 'g', 15),
                           expected[i].status}));
  }
  const QString stats = tab.statistics().text();
  EXPECT_TRUE(stats.startsWith(
      "Total: 4  OK: 3  Timeout: 1  CRC Errors: 0  Cancelled: 0  Exception: 1  Avg "
      "Latency: "))
      << stats.toStdString();
  EXPECT_EQ(stats.toStdString(), StatisticsText(t.context.traceLog.Statistics()));

  const std::string pcap = (t.dir / "trace.pcap").string();
  t.prompt.paths.push_back(QString::fromStdString(pcap));
  t.Click(kIdTraceExportPcap);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[0].kind, "save");
  ASSERT_EQ(t.prompt.calls[0].filters.size(), 2u);
  // pcapng first and by default; a name ending in .pcap is the classic form.
  EXPECT_EQ(t.prompt.calls[0].filters[0].name, "pcapng (decodes without settings)");
  EXPECT_EQ(t.prompt.calls[0].filters[0].pattern, "*.pcapng");
  EXPECT_EQ(t.prompt.calls[0].filters[1].name, "PCAP files");
  EXPECT_EQ(t.prompt.calls[0].filters[1].pattern, "*.pcap");
  EXPECT_EQ(t.prompt.calls[0].defaultSuffix, "pcapng");
  EXPECT_EQ(t.prompt.calls[1].text, "PCAP exported (Wireshark compatible).");
  EXPECT_EQ(t.prompt.calls[1].title, "OK");
  EXPECT_EQ(t.prompt.calls[1].icon, Prompt::Icon::None);
  // Four requests and the three answers, decoded as Modbus/TCP on the two device ports.
  const std::string ports = "-d tcp.port==" + devicePort.toStdString() +
                            ",mbtcp -d tcp.port==" + std::to_string(silent.port()) + ",mbtcp";
  const std::string d = devicePort.toStdString();
  const std::string s = std::to_string(silent.port());
  EXPECT_EQ(RunTshark(pcap, ports), d + "\t3\t\n5000\t3\t\n" + d + "\t3\t\n5000\t3\t2\n" + d +
                                        "\t1\t\n5000\t1\t\n" + s + "\t4\t\n");

  // The pcapng file type, the first in the list (the name need not say so): the same exchanges,
  // decoded with no option at all, the devices written on port 502.
  const std::string pcapng = (t.dir / "trace-ng").string();
  t.prompt.paths.push_back(QString::fromStdString(pcapng));
  t.prompt.filterChoices.push_back(0);
  t.Click(kIdTraceExportPcap);
  ASSERT_EQ(t.prompt.calls.size(), 4u);
  EXPECT_EQ(t.prompt.calls[3].text, "PCAP exported (Wireshark compatible).");
  EXPECT_EQ(RunTshark(pcapng, ""),
            "502\t3\t\n5000\t3\t\n502\t3\t\n5000\t3\t2\n502\t1\t\n"
            "5000\t1\t\n502\t4\t\n");

  t.Click(kIdTraceClear);
  EXPECT_EQ(tab.model().rowCount(), 0);
  EXPECT_EQ(t.context.traceLog.Size(), 0u);
  EXPECT_EQ(tab.statistics().text(),
            "Total: 0  OK: 0  Timeout: 0  CRC Errors: 0  Cancelled: 0  Exception: 0  Avg Latency: "
            "0.0 ms");
}

TEST(DiagnosticsTab, CellsAndStatusTextsInBothLanguages) {
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    TestWindow t(english);
    t.context.traceLog.Append(Frame(-7, {0, 1, 0, 0, 0, 6, 3}));  // too short for a code
    t.context.traceLog.Append(Frame(1, RequestWithCode(0x2B)));
    t.context.traceLog.Append(Frame(2, RequestWithCode(0x63), true));
    t.context.traceLog.Append(Frame(3, RequestWithCode(3), true, true));
    t.context.traceLog.Append(Frame(4, RequestWithCode(3), true, true, true, 3000));
    t.context.traceLog.Append(Cancelled(5, 1200));
    Modbus::TraceFrame served = Frame(6, RequestWithCode(6));
    served.isSlave = true;
    served.ipAddress = "127.0.0.1";
    served.port = 40000;
    served.localPort = 502;
    t.context.traceLog.Append(served);
    t.window->tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
    const TraceTableModel& m = t.window->diagnosticsTab().model();
    const QString crc = english ? "CRC Error" : "CRC-Fehler";
    EXPECT_EQ(Row(m, 0), (QStringList{LocalTimeOfDay(-7, true), "Master", "10.0.0.7:502", "3", "",
                                      "5", "OK"}));
    EXPECT_EQ(Row(m, 1).mid(1),
              (QStringList{"Master", "10.0.0.7:502", "3", "FC 43 (0x2B) Read Device Identification",
                           "5", "OK"}));
    EXPECT_EQ(Row(m, 2).mid(4), (QStringList{"Unknown FC", "5", "Exception"}));
    EXPECT_EQ(Row(m, 3).last(), crc);
    EXPECT_EQ(Row(m, 4).last(), "Timeout");
    EXPECT_EQ(Row(m, 5).last(), english ? "Cancelled" : "Abgebrochen");
    EXPECT_EQ(Row(m, 6).mid(1, 2), (QStringList{"Slave", "127.0.0.1:40000"}));
    QStringList headers;
    for (int c = 0; c < m.columnCount(); ++c) {
      headers << m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    const QStringList expected =
        english ? QStringList{"Time", "Role", "Address", "Unit-ID", "FC", "Lat (ms)", "Status"}
                : QStringList{"Zeit", "Rolle", "Adresse", "Unit-ID", "FC", "Lat (ms)", "Status"};
    EXPECT_EQ(headers, expected);
    // OK: the two plain answers, the exception answer and the served one; the latency of every
    // record that got an answer, the CRC error's included.
    TransactionStats counted;
    counted.total = 7;
    counted.ok = 4;
    counted.cancelled = 1;
    counted.exceptions = 1;
    counted.crcErrors = 1;
    counted.timeouts = 1;
    counted.avgLatencyMs = 5.0;
    EXPECT_EQ(t.window->diagnosticsTab().statistics().text().toStdString(),
              StatisticsText(counted));
  }
}

// The list counts by the log's rule: each record in one outcome (an exception answer is also
// OK), a cancelled wait never a time-out, and the average over every answered transaction with
// 0 ms ones included.
TEST(TraceTableModel, CountsEveryRecordOnceAndAveragesEveryAnsweredOne) {
  English english;
  // Feeds each list of frames to a new log and model. In the mixed case the answered frames take
  // 10, 20 and 7 ms, so the average is 37 / 3 and the 3000 ms time-out does not affect it.
  const struct {
    const char* name;
    std::vector<Modbus::TraceFrame> frames;
    TransactionStats stats;
  } cases[] = {
      {"empty", {}, {}},
      {"answers of 0 ms count for the average",
       {Frame(1, RequestWithCode(3), false, false, false, 0),
        Frame(2, RequestWithCode(3), false, false, false, 0),
        Frame(3, RequestWithCode(3), false, false, false, 9)},
       {.total = 3, .ok = 3, .avgLatencyMs = 3.0}},
      {"time-outs do not count for the average, exceptions and CRC errors do",
       {Frame(1, RequestWithCode(3), false, false, false, 10),
        Frame(2, RequestWithCode(3), true, false, false, 20),
        Frame(3, RequestWithCode(3), false, false, true, 3000),
        Frame(4, RequestWithCode(3), false, true, false, 7)},
       {.total = 4,
        .ok = 2,
        .timeouts = 1,
        .crcErrors = 1,
        .exceptions = 1,
        .avgLatencyMs = (10.0 + 20.0 + 7.0) / 3}},
      {"a cancelled wait is no time-out and has no latency",
       {Frame(1, RequestWithCode(3), false, false, false, 4), Cancelled(2, 1500), Cancelled(3, 0)},
       {.total = 3, .ok = 1, .avgLatencyMs = 4.0, .cancelled = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLog log;
    for (const auto& f : c.frames) log.Append(f);
    TraceTableModel model;
    model.Update(log);
    EXPECT_EQ(StatisticsText(model.Stats()), StatisticsText(c.stats));
    const TransactionStats s = model.Stats();
    EXPECT_EQ(s.cancelled, c.stats.cancelled);
    // The four outcomes add up to the total. Exceptions are not a term, being part of OK already:
    // the mixed case gives 2 + 1 + 1 + 0 = 4.
    EXPECT_EQ(s.ok + s.timeouts + s.crcErrors + s.cancelled, s.total);
  }
}

// After any mix of appends, drops by the log's bound and clears, the rows and the counters are
// what a rebuild from a snapshot would show.
TEST(TraceTableModel, FollowsTheLogLikeAFullRefresh) {
  English english;
  // The bound of 5 is small enough for a few appends to push old records out.
  TraceLog log(5);
  TraceTableModel incremental;
  int resets = 0;
  // Counts full resets, which tell a rebuild from rows being added and removed one group at a
  // time.
  QObject::connect(&incremental, &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Runs on across all steps, so records stay distinguishable and a wrong row after a drop shows
  // up as a different cell.
  int64_t time = 0;
  const auto append = [&](int n) {
    for (int i = 0; i < n; ++i, ++time) {
      // The remainders by 3, 5, 7 and 11 mix the flags in changing combinations; the codes run
      // from 1 to 4 and the latency from 0 to 3, so 0 ms answers occur too.
      Modbus::TraceFrame f = Frame(time, RequestWithCode(static_cast<uint8_t>(1 + time % 4)),
                                   time % 3 == 0, time % 5 == 0, time % 7 == 0, time % 4);
      f.isCancelled = time % 11 == 0;
      log.Append(f);
    }
  };
  // With times counted from 0, the log holds 0 to 4 at the bound, 1 to 5 after one more and 10 to
  // 14 after nine more. After the clear it holds 15 to 17, and four more leave 17 to 21.
  const struct {
    const char* name;
    int appends;
    bool clear;
  } steps[] = {{"first look, empty", 0, false},
               {"two", 2, false},
               {"up to the bound", 3, false},
               {"one pushes one out", 1, false},
               {"all pushed out", 9, false},
               {"nothing new", 0, false},
               {"cleared", 0, true},
               {"after the clear", 3, false},
               {"four more, two pushed out", 4, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.clear) log.Clear();
    append(step.appends);
    // The same model is updated step after step, so an error in its counters would carry over into
    // the following comparisons.
    incremental.Update(log);

    // A new model has seen nothing, so it must build its rows and counters from the log as it
    // stands now.
    TraceTableModel rebuilt;
    rebuilt.Update(log);
    // Both row counts must agree before the loop compares the rows by index.
    ASSERT_EQ(incremental.rowCount(), static_cast<int>(log.Size()));
    ASSERT_EQ(rebuilt.rowCount(), incremental.rowCount());
    for (int r = 0; r < rebuilt.rowCount(); ++r) EXPECT_EQ(Row(incremental, r), Row(rebuilt, r));
    EXPECT_EQ(StatisticsText(incremental.Stats()), StatisticsText(rebuilt.Stats()));
  }
  // Only the clear rebuilds; everything else adds and removes rows.
  EXPECT_EQ(resets, 1);
}

TEST(DiagnosticsTab, RefreshesOfAStreamAreFoldedAndTheLastOneShowsAll) {
  TestWindow t;
  // The window is shown because the delay under test concerns a page that is visible.
  t.window->show();
  t.window->tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
  DiagnosticsTab& tab = t.window->diagnosticsTab();
  t.context.traceLog.Append(Frame(1, RequestWithCode(3)));
  tab.Refresh();  // the page is shown and was just refreshed: this one waits
  EXPECT_TRUE(tab.RefreshPending());
  // Still empty: the frame is in the log, but the waiting refresh has not reached the model.
  EXPECT_EQ(tab.model().rowCount(), 0);
  for (int i = 0; i < 20; ++i) t.context.traceLog.Append(Frame(2 + i, RequestWithCode(3)));
  ProcessPending();  // the posted WM_APP_TRACE joins the waiting refresh
  // Ends when the waiting refresh has run; the row count is checked afterwards because one refresh
  // must bring in all the frames.
  ASSERT_TRUE(WaitFor([&] { return !tab.RefreshPending(); }));
  EXPECT_EQ(tab.model().rowCount(), 21);
  EXPECT_TRUE(tab.statistics().text().startsWith("Total: 21  OK: 21"));

  // Shown again after another tab: at once, whatever the interval.
  t.window->tabs().setCurrentIndex(MainWindow::kAlarmsPage);
  t.context.traceLog.Append(Frame(30, RequestWithCode(3)));
  t.window->tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
  // No events are processed in between, so the switch itself must have refreshed the list: 21 rows
  // plus the one added while another page was open.
  EXPECT_EQ(tab.model().rowCount(), 22);
  EXPECT_FALSE(tab.RefreshPending());
}

TEST(DiagnosticsTab, ExportReportsAFailedWriteAndACancelShowsNothing) {
  TestWindow t;
  t.context.traceLog.Append(Frame(1, RequestWithCode(3)));
  // The parent directory does not exist, so the file cannot be created.
  t.prompt.paths.push_back(QString::fromStdString((t.dir / "missing" / "x.pcap").string()));
  t.Click(kIdTraceExportPcap);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[1].text, "PCAP export failed.");
  EXPECT_EQ(t.prompt.calls[1].title, "Error");
  EXPECT_EQ(t.prompt.calls[1].icon, Prompt::Icon::Error);

  t.Click(kIdTraceExportPcap);  // no path: the user cancelled
  // One more call than before, the save dialog alone; no message follows a cancelled choice.
  EXPECT_EQ(t.prompt.calls.size(), 3u);
  EXPECT_EQ(t.prompt.calls[2].kind, "save");
}

// The window's own save dialog: the file type chosen in its list comes back with the path, and
// a name typed without a suffix gets the chosen type's, so a pcapng file is named .pcapng.
TEST(DiagnosticsTab, SaveDialogReportsTheChosenFileTypeAndGivesItsSuffix) {
  TempDir dir;
  const std::vector<Prompt::FileFilter> filters = {
      {"PCAP-Dateien", "*.pcap"}, {"pcapng (decodes without settings)", "*.pcapng"}};
  // The chosen type decides the suffix, not the "pcap" passed as default: "trace" with filter 1
  // becomes trace.pcapng. A name that has a suffix keeps it, so x.pcap stays as typed even with
  // the pcapng type.
  const struct {
    int filter;
    const char* name;
    const char* expected;
  } cases[] = {{1, "trace", "trace.pcapng"}, {0, "trace", "trace.pcap"}, {1, "x.pcap", "x.pcap"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    bool answered = false;
    int attempts = 0;
    QStringList shownFilters;
    // Runs inside the event loop of the open dialog and plays the user. It is a std::function
    // because it passes itself to the timer again. It captures by reference, so the locals of this
    // loop pass must outlive the dialog.
    const std::function<void()> answer = [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        // Not shown yet; after five seconds any open file dialog is closed, so exec returns.
        if (++attempts < 500) {
          QTimer::singleShot(10, answer);
          return;
        }
        // An open file dialog that is not the active modal widget is missed above, so the
        // top-level widgets are searched.
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<QFileDialog*>(w)) static_cast<QDialog*>(d)->reject();
        }
        return;
      }
      shownFilters = dialog->nameFilters();
      // Set before the name is selected, so that the relative name is resolved in the temporary
      // directory.
      dialog->setDirectory(QString::fromStdString(dir.path().string()));
      // As a user picks the type from the list: the combo box reports its activation.
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      // Qt's own widget dialog has this combo box; a native one would not. Rejecting lets exec
      // return, and the test then fails on the answered flag.
      if (types == nullptr) {
        static_cast<QDialog*>(dialog)->reject();
        return;
      }
      types->setCurrentIndex(c.filter);
      // Qt emits this signal for a user's choice and not for setCurrentIndex, so it has to be
      // emitted by hand.
      emit types->textActivated(types->itemText(c.filter));
      dialog->selectFile(c.name);
      answered = true;
      // QFileDialog makes accept protected while QDialog has it public; the cast allows the call,
      // and the virtual override still runs.
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    };
    // Has to be scheduled first, since SaveFileAs blocks until the dialog closes; the timer fires
    // once the dialog's event loop runs.
    QTimer::singleShot(0, answer);
    QtPrompt prompt;
    const Prompt::SaveChoice choice = prompt.SaveFileAs(nullptr, filters, "pcap");
    // Separates a dialog that was never filled in from a wrong result; the flag is set just before
    // accepting.
    ASSERT_TRUE(answered);
    EXPECT_EQ(shownFilters, (QStringList{"PCAP-Dateien (*.pcap)",
                                         "pcapng (decodes without settings) (*.pcapng)"}));
    EXPECT_EQ(choice.filter, static_cast<size_t>(c.filter));
    // Compares the file name alone, because the directory is a temporary one.
    EXPECT_EQ(QFileInfo(choice.path).fileName(), c.expected);
  }
}

}  // namespace
