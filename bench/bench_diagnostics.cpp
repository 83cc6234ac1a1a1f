// SPDX-License-Identifier: GPL-3.0-or-later
// The Diagnostics tab over a trace log holding 1,000,000 records (the log's bound, so every new
// record pushes the oldest out), offscreen:
//   - the first refresh when the tab is selected, to the painted list;
//   - one update with a new record, while a poll appends one every 100 ms and the tab is shown.
//   - TraceLog::Append's latency (p99, max) on a recording thread during that first refresh.
// Peer, in the same run: the list rebuilt from a snapshot at every refresh, every cell formatted
// into the model, the statistics counted over the log, as a plain full refresh does it.
//
//   bench_diagnostics [updates]
//
// Pin with taskset for the figures (taskset -c 2 for one CPU, taskset -c 2,3 for two).
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "diagnostics/transaction_stats.hpp"
#include "engine/frames.hpp"
#include "support/temp_dir.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"
#include "ui/trace_table_model.hpp"

namespace {

using bench::Median;

constexpr size_t kRecords = 1'000'000;

Modbus::TraceFrame Record(int64_t n) {
  Modbus::TraceFrame f;
  f.timestampUs = (1'700'000'000'000 + n * 100) * 1000;
  f.ipAddress = "192.168.1.10";
  f.port = 502;
  f.unitId = 1;
  f.request = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10};
  f.response.assign(29, 0);
  f.latencyUs = (3 + n % 7) * 1000;
  f.isTimeout = n % 101 == 0;
  f.isException = n % 53 == 0;
  return f;
}

// The plain full refresh: snapshot, all six cells of every row as text, reset.
class RebuiltModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& = {}) const override { return 6; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return rows_[static_cast<size_t>(index.row())][index.column()];
  }
  void Refresh(const TraceLog& log) {
    const std::vector<Modbus::TraceFrame> snapshot = log.Snapshot();
    beginResetModel();
    rows_.clear();
    rows_.reserve(snapshot.size());
    for (const auto& f : snapshot) {
      rows_.push_back({QString::number(f.timestampUs / 1000),
                       QString::fromStdString(f.ipAddress) + ':' + QString::number(f.port),
                       QString::number(f.unitId),
                       f.request.size() >= 8 ? QString(FunctionCodeName(f.request[7])) : QString(),
                       QString::number(f.latencyUs / 1000),
                       f.isTimeout     ? "Timeout"
                       : f.isCrcError  ? "CRC Error"
                       : f.isException ? "Exception"
                                       : "OK"});
    }
    endResetModel();
    statistics = QString::fromUtf8(StatisticsText(log.Statistics()));
  }
  QString statistics;

 private:
  std::vector<QStringList> rows_;
};

double Ms(QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void Pace(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  isEnglish = true;
  const int updates = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

  TempDir dir;
  AppContext context(dir / "modbus_structures.json");
  int64_t n = 0;
  for (; n < static_cast<int64_t>(kRecords); ++n) context.traceLog.Append(Record(n));
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  window.show();
  Pace(50);
  DiagnosticsTab& tab = window.diagnosticsTab();

  // Meanwhile a recording thread appends one record every 100 us and times each Append: the
  // refresh must not hold it up (the log hands out chunk references, it copies nothing under
  // its lock).
  std::atomic<bool> stopRecorder{false};
  std::vector<double> appendUs;
  appendUs.reserve(100'000);
  std::thread recorder([&, m = n] {
    int64_t i = m + 10'000'000;
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; !stopRecorder.load() && k < 600'000; ++k) {
      const Modbus::TraceFrame f = Record(i++);
      const auto t0 = std::chrono::steady_clock::now();
      context.traceLog.Append(f);
      appendUs.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      next += std::chrono::microseconds(100);
      std::this_thread::sleep_until(next);
    }
  });
  QThread::msleep(20);

  QElapsedTimer timer;
  timer.start();
  window.tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
  tab.list().viewport()->repaint();
  const double oursFirst = Ms(timer);
  QThread::msleep(20);
  stopRecorder = true;
  recorder.join();
  std::sort(appendUs.begin(), appendUs.end());
  const double appendP99 = appendUs.empty() ? 0 : appendUs[appendUs.size() * 99 / 100];
  const double appendMax = appendUs.empty() ? 0 : appendUs.back();
  const size_t appendCount = appendUs.size();
  Pace(50);  // the trace events the recorder posted

  // The peer in a view set up like ours, in the same window size.
  RebuiltModel rebuilt;
  QTableView peerView;
  peerView.verticalHeader()->hide();
  peerView.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  peerView.setModel(&rebuilt);
  peerView.resize(tab.list().size());
  peerView.show();
  Pace(50);
  timer.restart();
  rebuilt.Refresh(context.traceLog);
  peerView.viewport()->repaint();
  const double peerFirst = Ms(timer);

  // A poll appending one record every 100 ms, the tab shown: each update brings one new row
  // and drops the oldest.
  std::vector<double> ours;
  std::vector<double> oursPaint;
  for (int i = 0; i < updates; ++i) {
    context.traceLog.Append(Record(n++));
    timer.restart();
    tab.UpdateNow();
    const double model = Ms(timer);
    tab.list().viewport()->repaint();
    ours.push_back(Ms(timer));
    oursPaint.push_back(ours.back() - model);
    Pace(100);
  }
  std::vector<double> peer;
  for (int i = 0; i < std::min(updates, 5); ++i) {
    context.traceLog.Append(Record(n++));
    timer.restart();
    rebuilt.Refresh(context.traceLog);
    peerView.viewport()->repaint();
    peer.push_back(Ms(timer));
    Pace(100);
  }
  const bool same = tab.model().rowCount() == static_cast<int>(context.traceLog.Size());

  std::printf("records in the log                 %zu (rows shown: %d, %s)\n",
              context.traceLog.Size(), tab.model().rowCount(), same ? "complete" : "INCOMPLETE");
  std::printf("first refresh, ms                  ours %8.1f   full rebuild %8.1f   ratio %6.1fx\n",
              oursFirst, peerFirst, peerFirst / oursFirst);
  std::printf("Append during the first refresh    n=%zu  p99 %.2f us  max %.2f us\n", appendCount,
              appendP99, appendMax);
  std::printf("update per new record, ms median   ours %8.3f   full rebuild %8.1f   ratio %6.0fx\n",
              Median(ours), Median(peer), Median(peer) / Median(ours));
  std::printf("update per new record, ms max      ours %8.3f   full rebuild %8.1f\n", Max(ours),
              Max(peer));
  std::printf("  of which the repaint, ms median  ours %8.3f\n", Median(oursPaint));
  std::printf("statistics line: %s\n", tab.statistics().text().toStdString().c_str());
  window.Shutdown();
  return same ? 0 : 1;
}
