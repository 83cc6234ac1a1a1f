// SPDX-License-Identifier: GPL-3.0-or-later
// The window: time from process start to the first paint, and the event loop's latency while a
// libmodbus master reads from the window's slave as fast as it can. Offscreen platform.
//
//   bench_ui startup [runs]     tessivo's start-up against a bare Qt window of the same size,
//                               each a fresh process, alternating; medians
//   bench_ui flood [seconds]    probe events posted every 20 ms, their delivery delay with the
//                               window idle, under the flood with the window's batched log, and
//                               under the flood with one posted event per log line (the naive
//                               peer); plus the master's request rate in each
//   bench_ui read [seconds]     probe delivery delay with the window idle, and while hand
//                               Reads wait one after another on a device that never answers
//                               (each waits out the response time-out on the request worker)
//   bench_ui table [updates]    the Register tab's data table taking one cyclic read (125
//                               registers, then 2000 bits, every value changed) and repainting
//                               its view, against a plain QTableWidget refilled with the same
//                               texts and repainted at the same size; medians, p99 and memory
//
// Pin with taskset for the figures (taskset -c 2 for one CPU, taskset -c 2,3 for two).
#include <modbus.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_context.hpp"
#include "ui/app_events.hpp"
#include "ui/application.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/log_box.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"
#include "ui/register_tab.hpp"

extern char** environ;

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void WriteStamp(int fd) {
  const int64_t now = MonotonicNs();
  [[maybe_unused]] ssize_t w = write(fd, &now, sizeof now);
  close(fd);
}

// Tells once, at the first paint of the widget.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget& widget, int fd) : fd_(fd) { widget.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && fd_ >= 0) {
      WriteStamp(fd_);
      fd_ = -1;
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
    return false;
  }

 private:
  int fd_;
};

int ChildTessivo(int argc, char** argv, int fd) {
  return RunTessivo(argc, argv, [fd](MainWindow&) {
    WriteStamp(fd);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  });
}

int ChildBare(int argc, char** argv, int fd) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(790, 840);
  FirstPaint paint(window, fd);
  window.show();
  return app.exec();
}

// Milliseconds from spawning the child to its first paint; negative on failure.
double SpawnAndTime(const char* kind) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const std::string fd = std::to_string(pipeFds[1]);
  char self[] = "/proc/self/exe";
  std::string child = "--child";
  std::string kindArg = kind;
  char* args[] = {self, child.data(), kindArg.data(), const_cast<char*>(fd.c_str()), nullptr};
  const int64_t start = MonotonicNs();
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return -1;
  close(pipeFds[1]);
  int64_t shown = 0;
  const ssize_t got = read(pipeFds[0], &shown, sizeof shown);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof shown || !WIFEXITED(status)) return -1;
  return static_cast<double>(shown - start) / 1e6;
}

int Startup(int runs) {
  TempDir dir;
  // The child starts in an empty directory with its own settings folder: a first start.
  std::filesystem::current_path(dir.path());
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<double> ours;
  std::vector<double> bare;
  SpawnAndTime("tessivo");  // warm the page cache
  SpawnAndTime("bare");
  for (int i = 0; i < runs; ++i) {
    ours.push_back(SpawnAndTime("tessivo"));
    bare.push_back(SpawnAndTime("bare"));
  }
  const double o = Median(ours);
  const double b = Median(bare);
  std::printf(
      "start-up to first paint (median of %d): tessivo %.1f ms, bare Qt window %.1f ms, "
      "ratio %.2f\n",
      runs, o, b, b > 0 ? o / b : 0.0);
  return 0;
}

constexpr int kProbeType = 40000;

class ProbeEvent : public QEvent {
 public:
  ProbeEvent(size_t index, int64_t postedNs)
      : QEvent(Type(kProbeType)), index(index), postedNs(postedNs) {}
  const size_t index;
  const int64_t postedNs;
};

// Probes posted every 20 ms from a thread of their own, so that a busy window cannot hold them
// back, and how long each waited in the window's queue.
class ProbeSink : public QObject {
 public:
  void StartPosting() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const size_t i = posted_.load();
        if (i == postedNs_.size()) break;
        postedNs_[i] = MonotonicNs();
        posted_ = i + 1;
        QCoreApplication::postEvent(this, new ProbeEvent(i, postedNs_[i]));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void StopPosting() {
    stop_ = true;
    thread_.join();
  }
  bool event(QEvent* e) override {
    if (static_cast<int>(e->type()) != kProbeType) return QObject::event(e);
    const auto* probe = static_cast<ProbeEvent*>(e);
    delays_[probe->index] = static_cast<double>(MonotonicNs() - probe->postedNs) / 1e6;
    ++delivered;
    return true;
  }
  size_t posted() const { return posted_.load(); }
  // After StopPosting: the delays, those of probes still queued counted as their wait so far
  // (a lower bound).
  std::vector<double> DelaysAtLeast() const {
    std::vector<double> out(delays_.begin(), delays_.begin() + static_cast<long>(posted()));
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] < 0) out[i] = static_cast<double>(MonotonicNs() - postedNs_[i]) / 1e6;
    }
    return out;
  }
  size_t delivered = 0;

 private:
  std::vector<int64_t> postedNs_ = std::vector<int64_t>(100'000);
  std::vector<double> delays_ = std::vector<double>(100'000, -1);
  std::atomic<size_t> posted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The naive peer: one posted event per log line, appended when handled.
class LineEvent : public QEvent {
 public:
  explicit LineEvent(QString line) : QEvent(Type(kProbeType + 1)), text(std::move(line)) {}
  QString text;
};

class LineSink : public QObject {
 public:
  explicit LineSink(LogBox& box) : box_(box) {}
  bool event(QEvent* e) override {
    if (static_cast<int>(e->type()) != kProbeType + 1) return QObject::event(e);
    box_.Append(static_cast<LineEvent*>(e)->text + "\r\n");
    return true;
  }

 private:
  LogBox& box_;
};

// Runs the event loop until the window's hand requests have come back (bounded).
void WaitForRequests(MainWindow& window) {
  QElapsedTimer limit;
  limit.start();
  while (window.RequestsInFlight() > 0 && limit.elapsed() < 15'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

struct FloodResult {
  std::vector<double> delays;  // at least these; exact for the delivered ones
  size_t posted = 0;
  size_t delivered = 0;
  double requestsPerSecond = 0;
  double drainMs = 0;  // after the flood, until the last probe was handled (or the bound)
};

constexpr int kDrainBoundMs = 10'000;

enum class Mode { Idle, Batched, PerLine };

FloodResult RunFlood(Mode mode, int seconds) {
  TempDir dir;
  AppContext context(dir / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  window.show();
  QCoreApplication::processEvents();
  LineSink lines(window.registerTab().log());
  if (mode == Mode::PerLine) {
    context.panelConnection.logCallback = [&lines](const std::string& line) {
      QCoreApplication::postEvent(&lines, new LineEvent(QString::fromStdString(line)));
    };
  }
  const uint16_t port = FreePort();
  window.panel().slaveButton->setChecked(true);
  window.panel().portEdit->setText(QString::number(port));
  window.OnCommand(kIdConnect);
  WaitForRequests(window);  // the listener is up

  std::atomic<uint64_t> requests{0};
  std::atomic<double> masterSeconds{1};
  std::atomic<bool> done{false};
  std::thread master([&] {
    if (mode != Mode::Idle) {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
      modbus_set_slave(ctx, 1);
      modbus_set_response_timeout(ctx, 2, 0);
      if (modbus_connect(ctx) == 0) {
        uint16_t regs[10];
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end &&
               modbus_read_registers(ctx, 0, 10, regs) == 10) {
          ++requests;
        }
        masterSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        modbus_close(ctx);
      }
      modbus_free(ctx);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    done = true;
  });

  ProbeSink probes;
  probes.StartPosting();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  probes.StopPosting();
  master.join();

  // Until the last probe posted has been handled: the backlog the flood left behind.
  QElapsedTimer drain;
  drain.start();
  while (probes.delivered < probes.posted() && drain.elapsed() < kDrainBoundMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  FloodResult r;
  r.drainMs = static_cast<double>(drain.elapsed());
  r.delays = probes.DelaysAtLeast();
  r.posted = probes.posted();
  r.delivered = probes.delivered;
  r.requestsPerSecond = static_cast<double>(requests.load()) / masterSeconds.load();
  window.OnCommand(kIdConnect);
  WaitForRequests(window);
  // The sink goes before the window: nothing may post to it any more, and whatever the naive
  // peer still has queued goes with it, unhandled.
  context.panelConnection.logCallback = nullptr;
  QCoreApplication::removePostedEvents(&lines);
  return r;
}

void Report(const char* name, const FloodResult& r) {
  const char* bound = r.delivered < r.posted ? ">=" : "  ";
  std::printf(
      "%-34s probes %3zu/%3zu  median %s%8.2f ms  p99 %s%8.2f ms  requests/s %6.0f"
      "  drained %s%6.0f ms\n",
      name, r.delivered, r.posted, bound, Median(r.delays), bound, Percentile(r.delays, 0.99),
      r.requestsPerSecond, bound, r.drainMs);
}

int Flood(int argc, char** argv, int seconds) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterAppEventTypes();
  const FloodResult idle = RunFlood(Mode::Idle, seconds);
  const FloodResult batched = RunFlood(Mode::Batched, seconds);
  const FloodResult perLine = RunFlood(Mode::PerLine, seconds);
  Report("idle window", idle);
  Report("flood, batched log (ours)", batched);
  Report("flood, one event per line (peer)", perLine);
  if (Median(perLine.delays) > 0) {
    std::printf("median probe delay under flood, ours / peer: %s%.4f\n",
                perLine.delivered < perLine.posted ? "<=" : "",
                Median(batched.delays) / Median(perLine.delays));
  }
  return 0;
}

struct ReadWaitResult {
  std::vector<double> delays;
  size_t posted = 0;
  size_t delivered = 0;
  int reads = 0;             // hand Reads started (each waits out the time-out)
  double inFlightShare = 0;  // share of the run with a Read in flight
};

// Probes while the window is idle (reading false) or keeps a hand Read in flight on a device
// that never answers (reading true).
ReadWaitResult RunReadWait(bool reading, int seconds) {
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TempDir dir;
  AppContext context(dir / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  window.show();
  window.panel().ipEdit->setText("127.0.0.1");
  window.panel().portEdit->setText(QString::number(silent.port()));
  window.OnCommand(kIdConnect);
  WaitForRequests(window);

  ReadWaitResult r;
  ProbeSink probes;
  probes.StartPosting();
  QElapsedTimer run;
  run.start();
  int64_t inFlightMs = 0;
  while (run.elapsed() < seconds * 1000) {
    if (reading && window.RequestsInFlight() == 0) {
      window.OnCommand(kIdRead);
      ++r.reads;
    }
    const qint64 before = run.elapsed();
    const bool busy = window.RequestsInFlight() > 0;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (busy) inFlightMs += run.elapsed() - before;
  }
  probes.StopPosting();
  QElapsedTimer drain;
  drain.start();
  while (probes.delivered < probes.posted() && drain.elapsed() < kDrainBoundMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  r.delays = probes.DelaysAtLeast();
  r.posted = probes.posted();
  r.delivered = probes.delivered;
  r.inFlightShare = static_cast<double>(inFlightMs) / static_cast<double>(run.elapsed());
  window.Shutdown();  // cuts the last Read short
  return r;
}

int ReadWait(int argc, char** argv, int seconds) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterAppEventTypes();
  const ReadWaitResult idle = RunReadWait(false, seconds);
  const ReadWaitResult reading = RunReadWait(true, seconds);
  for (const auto& [name, r] :
       {std::pair{"idle window", &idle}, std::pair{"hand Read on a silent device", &reading}}) {
    const char* bound = r->delivered < r->posted ? ">=" : "  ";
    std::printf(
        "%-30s probes %3zu/%3zu  median %s%7.3f ms  p99 %s%7.3f ms  reads started %d, "
        "in flight %.0f%% of the run\n",
        name, r->delivered, r->posted, bound, Median(r->delays), bound, Percentile(r->delays, 0.99),
        r->reads, 100 * r->inFlightShare);
  }
  if (Median(idle.delays) > 0) {
    std::printf("median probe delay, reading / idle: %.2f; p99: %.2f\n",
                Median(reading.delays) / Median(idle.delays),
                Percentile(reading.delays, 0.99) / Percentile(idle.delays, 0.99));
  }
  return 0;
}

long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The block of one cyclic read, every value different from the previous one's.
std::vector<uint16_t> Block(size_t n, bool bits, int cycle) {
  std::vector<uint16_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = bits ? static_cast<uint16_t>((i + static_cast<size_t>(cycle)) % 2)
                     : static_cast<uint16_t>(i * 977 + static_cast<size_t>(cycle) * 131);
  }
  return values;
}

struct TableResult {
  std::vector<double> ms;
  std::vector<double> withPanelMs;  // the data table: with the interpretations panel following
  long kib = 0;  // resident growth from before the first fill to after the last update
};

TableResult RunDataTable(DataTable& table, size_t n, bool bits, int updates) {
  TableResult r;
  const long before = ResidentKiB();
  for (int cycle = 0; cycle <= updates; ++cycle) {
    const int64_t t0 = MonotonicNs();
    table.model().ShowBlock(0, bits ? 1 : 3, bits, Block(n, bits, cycle));
    table.view->viewport()->repaint();
    const int64_t t1 = MonotonicNs();
    table.Refresh();
    table.interpretations->viewport()->repaint();
    if (cycle == 0) {
      table.view->selectionModel()->setCurrentIndex(table.model().index(0, 0),
                                                    QItemSelectionModel::Select);
      continue;  // the first fill builds the rows; the cyclic updates follow it
    }
    r.ms.push_back(static_cast<double>(t1 - t0) / 1e6);
    r.withPanelMs.push_back(static_cast<double>(MonotonicNs() - t0) / 1e6);
  }
  r.kib = ResidentKiB() - before;
  return r;
}

// The naive peer: the same texts into a QTableWidget, refilled item by item on every read.
TableResult RunTableWidget(QTableWidget& table, size_t n, bool bits, int updates) {
  TableResult r;
  const long before = ResidentKiB();
  const int columns = bits ? 2 : 7;
  for (int cycle = 0; cycle <= updates; ++cycle) {
    const int64_t t0 = MonotonicNs();
    const std::vector<uint16_t> values = Block(n, bits, cycle);
    table.setRowCount(static_cast<int>(n));
    table.setColumnCount(columns);
    for (int row = 0; row < static_cast<int>(n); ++row) {
      const uint16_t v = values[static_cast<size_t>(row)];
      QStringList texts{QString::number(row)};
      if (bits) {
        texts << (v != 0 ? "ON" : "OFF");
      } else {
        QString binary = QString::number(v, 2).rightJustified(16, '0');
        binary.insert(8, ' ');
        texts << QString::number(v) << QString::number(static_cast<int16_t>(v))
              << "0x" + QString::number(v, 16).toUpper().rightJustified(4, '0') << binary
              << QString::number(v) << "UINT16 BE";
      }
      for (int c = 0; c < columns; ++c) table.setItem(row, c, new QTableWidgetItem(texts[c]));
    }
    table.viewport()->repaint();
    if (cycle == 0) continue;
    r.ms.push_back(static_cast<double>(MonotonicNs() - t0) / 1e6);
  }
  r.kib = ResidentKiB() - before;
  return r;
}

int Table(int argc, char** argv, int updates) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterAppEventTypes();
  TempDir dir;
  AppContext context(dir.path() / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  window.show();
  QCoreApplication::processEvents();
  DataTable& table = *window.registerTab().dataTable;
  // At the start size and at 1600 x 1200, where the view shows many more rows.
  for (const QSize size : {QSize(790, 840), QSize(1600, 1200)}) {
    window.resize(size);
    QCoreApplication::processEvents();
    const QSize viewSize = table.view->size();
    std::printf("window %d x %d, view %d x %d, %d updates each, every value changed per update\n",
                size.width(), size.height(), viewSize.width(), viewSize.height(), updates);
    for (const auto& [name, n, bits] : {std::tuple{"125 registers", size_t{125}, false},
                                        std::tuple{"2000 bits", size_t{2000}, true}}) {
      QTableWidget peer;
      peer.verticalHeader()->hide();
      peer.verticalHeader()->setDefaultSectionSize(
          table.view->verticalHeader()->defaultSectionSize());
      peer.resize(viewSize);
      peer.show();
      QCoreApplication::processEvents();
      const TableResult ours = RunDataTable(table, n, bits, updates);
      const TableResult naive = RunTableWidget(peer, n, bits, updates);
      std::printf(
          "%-14s data table   median %7.3f ms  p99 %7.3f ms  resident +%ld KiB\n"
          "%-14s  + panel     median %7.3f ms  p99 %7.3f ms\n"
          "%-14s QTableWidget median %7.3f ms  p99 %7.3f ms  resident +%ld KiB\n"
          "%-14s median ratio, data table / QTableWidget: %.3f\n",
          name, Median(ours.ms), Percentile(ours.ms, 0.99), ours.kib, name,
          Median(ours.withPanelMs), Percentile(ours.withPanelMs, 0.99), name, Median(naive.ms),
          Percentile(naive.ms, 0.99), naive.kib, name, Median(ours.ms) / Median(naive.ms));
    }
  }
  window.Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
    const int fd = std::atoi(argv[3]);
    int childArgc = 1;
    return std::strcmp(argv[2], "tessivo") == 0 ? ChildTessivo(childArgc, argv, fd)
                                                : ChildBare(childArgc, argv, fd);
  }
  const std::string what = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
  if (what == "startup") return Startup(n > 0 ? n : 15);
  if (what == "flood") return Flood(argc, argv, n > 0 ? n : 5);
  if (what == "read") return ReadWait(argc, argv, n > 0 ? n : 10);
  if (what == "table") return Table(argc, argv, n > 0 ? n : 300);
  std::fprintf(stderr,
               "usage: bench_ui startup [runs] | flood [seconds] | read [seconds] | table "
               "[updates]\n");
  return 2;
}
