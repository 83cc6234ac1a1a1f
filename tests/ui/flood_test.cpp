// SPDX-License-Identifier: GPL-3.0-or-later
// A libmodbus master reading from the window's slave as fast as it can for five seconds.
#include <gtest/gtest.h>
#include <modbus.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/app_events.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"

namespace {

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The MBAP transaction id of the slave's response to one request ("TX: 00 2A 00 00 00 17 01 03
// ..."), or -1 for any other line.
int TransactionId(const QString& line) {
  if (!line.startsWith("TX: ") || line.size() < 9) return -1;
  bool ok = false;
  const int high = line.mid(4, 2).toInt(&ok, 16);
  const int low = line.mid(7, 2).toInt(&ok, 16);
  return ok ? high << 8 | low : -1;
}

TEST(Flood, AFullSpeedMasterNeitherLosesLinesNorDrownsTheWindow) {
  // Every line the connection writes is counted on its way to the window (declared first: the
  // window's shutdown still writes lines).
  std::atomic<uint64_t> produced{0};
  std::mutex lastMutex;
  std::string lastLine;
  TestWindow t;
  MainWindow& w = *t.window;
  w.show();
  ProcessPending();
  auto forward = t.context.panelConnection.logCallback;
  t.context.panelConnection.logCallback = [&, forward](const std::string& line) {
    ++produced;
    {
      std::lock_guard lock(lastMutex);
      lastLine = line;
    }
    forward(line);
  };

  const uint16_t port = FreePort();
  ConnectionPanel& p = w.panel();
  p.slaveButton->setChecked(true);
  p.portEdit->setText(QString::number(port));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  const int64_t residentBefore = ResidentBytes();

  std::atomic<bool> masterUp{false};
  std::atomic<uint64_t> requests{0};
  std::thread master([&] {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) == 0) {
      masterUp = true;
      uint16_t regs[10];
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < end &&
             modbus_read_registers(ctx, 0, 10, regs) == 10) {
        ++requests;
      }
      modbus_close(ctx);
    }
    modbus_free(ctx);
  });

  // Half-way through, the window must still get to a posted event.
  QElapsedTimer clock;
  clock.start();
  RegisterTab& r = w.registerTab();
  while (clock.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::postEvent(&w, new SlaveWriteEvent(0, {4242}));
  EXPECT_TRUE(WaitFor([&] { return r.regEdits[0]->text() == "4242"; }, 5000));
  while (clock.elapsed() < 5200) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  master.join();
  ASSERT_TRUE(masterUp);
  EXPECT_GT(requests.load(), 1000u);

  t.Click(kIdConnect);  // disconnect: the last lines come from the listener's end
  const auto expected = static_cast<qsizetype>(std::min<uint64_t>(produced, LogBox::kMaxLines));
  const QString last = [&] {
    std::lock_guard lock(lastMutex);
    return QString::fromStdString(lastLine);
  }();
  QTextDocument& box = *r.log().document();
  ASSERT_TRUE(WaitFor([&] { return box.lastBlock().previous().text() == last; }, 20000));
  const QStringList lines = r.log().Lines();

  // All of them arrived, or fell off the top of the box: the box holds the newest lines, the
  // very last one included, with no request missing between its first and its last.
  EXPECT_EQ(lines.size(), expected);
  int previous = -1;
  int gaps = 0;
  int requestsSeen = 0;
  for (const QString& line : lines) {
    const int id = TransactionId(line);
    if (id < 0) continue;
    ++requestsSeen;
    if (previous >= 0 && id != ((previous + 1) & 0xFFFF)) ++gaps;
    previous = id;
  }
  EXPECT_EQ(gaps, 0);
  EXPECT_GT(requestsSeen, 1000);

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer keeps freed memory in quarantine
  // The trace log holds every request the slave served as well (about 200 bytes each).
  EXPECT_LT(ResidentBytes() - residentBefore, 140 * 1024 * 1024);
#endif
  std::printf("flood: %llu requests, %llu lines, %lld lines kept, resident +%lld MiB\n",
              static_cast<unsigned long long>(requests.load()),
              static_cast<unsigned long long>(produced.load()),
              static_cast<long long>(lines.size()),
              static_cast<long long>((ResidentBytes() - residentBefore) >> 20));
}

}  // namespace
