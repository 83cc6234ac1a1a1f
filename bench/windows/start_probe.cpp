// SPDX-License-Identifier: GPL-3.0-or-later
// The window's real start-up (RunTessivo), ended at its first paint; built for Linux and for
// Windows alike, so the two can be timed in the same run (bench/windows/wine_window.sh).
//   start_probe                 exits 0 at the first paint, printing "painted"
//   start_probe --read PORT N   then connects to 127.0.0.1:PORT, makes N hand reads of FC03
//                               and prints each read's round trip until its value shows in the
//                               data table, in microseconds, one a line
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/application.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/data_table_model.hpp"
#include "ui/main_window.hpp"
#include "ui/register_tab.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop until the condition holds; false after the time-out.
template <typename Condition>
bool Until(const Condition& condition, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

int Reads(MainWindow& window, int port, int count) {
  ConnectionPanel& panel = window.panel();
  panel.ipEdit->setText(QStringLiteral("127.0.0.1"));
  panel.portEdit->setText(QString::number(port));
  FindButton(&window, kIdConnect)->click();
  if (!Until([&] { return panel.connected(); }, 10000)) {
    std::fputs("start_probe: no connection\n", stderr);
    return 1;
  }
  RegisterTab& tab = window.registerTab();
  tab.readFunctionBox->setCurrentIndex(2);  // FC03
  tab.countEdit->setText(QStringLiteral("1"));
  DataTableModel& model = tab.dataTable->model();
  for (int i = 0; i < count; ++i) {
    // A new address each time, so that the table has to show something new.
    const int address = i % 100;
    tab.readStartEdit->setText(QString::number(address));
    const QString want = QString::number(address);
    const auto start = Clock::now();
    FindButton(&window, kIdRead)->click();
    const bool shown = Until(
        [&] {
          return window.RequestsInFlight() == 0 && model.rowCount() == 1 &&
                 model.data(model.index(0, DataTableModel::kAddress), Qt::DisplayRole).toString() ==
                     want;
        },
        10000);
    if (!shown) {
      std::fputs("start_probe: a read did not show\n", stderr);
      return 1;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    std::printf("%lld\n", static_cast<long long>(us));
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int count = 0;
  if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
    port = std::atoi(argv[2]);
    count = std::atoi(argv[3]);
    argc = 1;
  }
  int status = 0;
  const int exitCode = RunTessivo(argc, argv, [&](MainWindow& window) {
    std::puts("painted");
    std::fflush(stdout);
    QTimer::singleShot(0, [&window, &status, port, count] {
      if (port > 0) status = Reads(window, port, count);
      QCoreApplication::exit(0);
    });
  });
  return exitCode != 0 ? exitCode : status;
}
