// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's poll views: ten views of 125 registers at 100 ms, each against a libmodbus
// server of its own, against one such view in the same run. Probe events posted every 20 ms
// from a thread of their own measure the window's event-loop delay (median, p99), and the
// window thread's CPU time per second of run. Offscreen platform.
//
//   bench_views [seconds]      each phase that long (default 10)
//
// Pin with taskset for the figures (taskset -c 2 for one CPU, taskset -c 2,3 for two).
#include <modbus.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_context.hpp"
#include "ui/data_table.hpp"
#include "ui/main_window.hpp"
#include "ui/poll_view.hpp"
#include "ui/prompt.hpp"
#include "ui/register_tab.hpp"

namespace {

constexpr int kProbeType = QEvent::User + 77;

int64_t NowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

class Probe : public QEvent {
 public:
  explicit Probe(int64_t posted) : QEvent(Type(kProbeType)), postedNs(posted) {}
  const int64_t postedNs;
};

class ProbeSink : public QObject {
 public:
  bool event(QEvent* e) override {
    if (static_cast<int>(e->type()) != kProbeType) return QObject::event(e);
    delays.push_back(
        static_cast<double>(NowNs(CLOCK_MONOTONIC) - static_cast<Probe*>(e)->postedNs) / 1e6);
    return true;
  }
  std::vector<double> delays;
};

struct Figures {
  double medianMs, p99Ms, cpuPerSecondMs;
  size_t cycles;
};

Figures Run(int views, int seconds) {
  std::vector<std::unique_ptr<LibmodbusTcpServer>> servers;
  for (int i = 0; i < views; ++i) {
    servers.push_back(std::make_unique<LibmodbusTcpServer>([i](modbus_mapping_t* m) {
      for (int r = 0; r < 125; ++r) m->tab_registers[r] = static_cast<uint16_t>(i * 1000 + r);
    }));
  }
  TempDir dir;
  AppContext context(dir / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  window.show();
  std::vector<PollViewWidget*> started;
  for (int i = 0; i < views; ++i) {
    PollViewWidget* v = window.registerTab().AddView();
    v->addressBox->setEditText("127.0.0.1");
    v->portEdit->setText(QString::number(servers[static_cast<size_t>(i)]->port()));
    v->countEdit->setText("125");
    v->intervalEdit->setText("100");
    v->Start();
    started.push_back(v);
  }
  // Until every view shows its block, then the measured phase.
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool all = std::all_of(started.begin(), started.end(), [](PollViewWidget* v) {
      return v->dataTable->model().rowCount() == 125;
    });
    if (all) break;
  }
  ProbeSink sink;
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      QCoreApplication::postEvent(&sink, new Probe(NowNs(CLOCK_MONOTONIC)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  size_t cycles = 0;
  const auto count = [&] {
    // Each view's table updated in place: the change markers show a cycle arrived.
    ++cycles;
  };
  QObject::connect(&started.front()->dataTable->model(), &QAbstractItemModel::dataChanged, &sink,
                   count);
  const int64_t cpu0 = NowNs(CLOCK_THREAD_CPUTIME_ID);
  QElapsedTimer run;
  run.start();
  QEventLoop loop;  // blocks between events, as the window's own loop does
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const int64_t cpu1 = NowNs(CLOCK_THREAD_CPUTIME_ID);
  stop = true;
  poster.join();
  QCoreApplication::processEvents();
  for (PollViewWidget* v : started) v->Stop();
  const double elapsedS = static_cast<double>(run.elapsed()) / 1000.0;
  return {Percentile(sink.delays, 0.5), Percentile(sink.delays, 0.99),
          static_cast<double>(cpu1 - cpu0) / 1e6 / elapsedS, cycles};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const Figures one = Run(1, seconds);
  const Figures ten = Run(10, seconds);
  std::printf("views  event delay median  p99      window CPU per s  table updates (view 1)\n");
  for (const auto& [n, f] : {std::pair{1, one}, std::pair{10, ten}}) {
    std::printf("%5d  %8.3f ms         %7.3f ms  %8.2f ms         %zu\n", n, f.medianMs, f.p99Ms,
                f.cpuPerSecondMs, f.cycles);
  }
  std::printf("ratio 10/1: p99 latency %.2fx, CPU %.2fx (targets: at most 2x and 10x)\n",
              one.p99Ms > 0 ? ten.p99Ms / one.p99Ms : 0.0,
              one.cpuPerSecondMs > 0 ? ten.cpuPerSecondMs / one.cpuPerSecondMs : 0.0);
  return 0;
}
