// SPDX-License-Identifier: GPL-3.0-or-later
// The window keeps handling posted events while a hand request waits on a device: the request
// runs on the request worker, and its result comes back as WM_APP_REQUEST_RESULT.
#include <gtest/gtest.h>
#include <modbus.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/log_box.hpp"
#include "ui/register_tab.hpp"
#include "ui/structures_tab.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A listener on 127.0.0.1 that never accepts, with backlog 0 and one connection already
// pending: the kernel drops every further SYN, so a connect gets no answer at all.
struct UnansweringListener {
  UnansweringListener() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd, 0);
    socklen_t length = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    pendingFd = ConnectLoopback(port);
  }
  ~UnansweringListener() {
    if (pendingFd >= 0) close(pendingFd);
    close(listenFd);
  }
  int listenFd = -1;
  int pendingFd = -1;
  uint16_t port = 0;
};

// An event that notes how long it waited in the queue.
class StampEvent : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  StampEvent() : QEvent(Kind()), posted(Clock::now()) {}
  const Clock::time_point posted;
};

class Probe : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != StampEvent::Kind()) return QObject::event(e);
    waits.push_back(Clock::now() - static_cast<StampEvent*>(e)->posted);
    return true;
  }
  std::vector<Clock::duration> waits;
};

// While the window's request is in flight, another thread posts an event every 20 ms; the
// window's event loop runs as in the program. Returns the waits of the events handled while the
// request was still in flight.
std::vector<Clock::duration> WaitsWhileInFlight(TestWindow& t) {
  Probe probe;
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      QCoreApplication::postEvent(&probe, new StampEvent);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  QElapsedTimer limit;
  limit.start();
  while (t.window->RequestsInFlight() > 0 && limit.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  const std::vector<Clock::duration> waits = probe.waits;
  stop = true;
  poster.join();
  QCoreApplication::removePostedEvents(&probe);
  return waits;
}

Clock::duration Median(std::vector<Clock::duration> waits) {
  std::sort(waits.begin(), waits.end());
  return waits[waits.size() / 2];
}

TEST(Responsive, TheWindowServesEventsWhileARequestWaitsOnAnUnansweringPeer) {
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  UnansweringListener unanswering;
  ASSERT_GE(unanswering.pendingFd, 0);

  // Connects the window's panel to the silent device; true once connected.
  auto connectToSilent = [&](TestWindow& t) {
    ConnectionPanel& p = t.window->panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(silent.port()));
    t.Click(kIdConnect);
    return p.connected();
  };

  struct Case {
    const char* name;
    std::function<void(TestWindow&)> start;  // starts the request, returns at once
    QString busyStatus;
    QPushButton* (*busyButton)(TestWindow&);
    QString endStatus;
  } cases[] = {
      {"hand read on a silent device",
       [&](TestWindow& t) {
         ASSERT_TRUE(connectToSilent(t));
         t.Press(kIdRead);
       },
       "Reading…", [](TestWindow& t) { return t.window->registerTab().readButton; },
       "Read failed – see the protocol log"},
      {"hand write on a silent device",
       [&](TestWindow& t) {
         ASSERT_TRUE(connectToSilent(t));
         t.Press(kIdWrite);
       },
       "Writing…", [](TestWindow& t) { return t.window->registerTab().writeButton; },
       "Write failed – device did not respond"},
      {"stop of a cyclic poll whose read waits on a silent device",
       [&](TestWindow& t) {
         ASSERT_TRUE(connectToSilent(t));
         const int before = silent.requests();
         t.Click(kIdCyclicStart);
         ASSERT_TRUE(WaitFor([&] { return silent.requests() > before; }));
         t.Press(kIdCyclicStop);
       },
       "TCP Master - Connected", [](TestWindow& t) { return t.window->registerTab().startButton; },
       "TCP Master - Connected"},
      {"connect that gets no answer",
       [&](TestWindow& t) {
         ConnectionPanel& p = t.window->panel();
         p.ipEdit->setText(" 127.0.0.1 ");  // blanks around it are ignored
         p.portEdit->setText(QString::number(unanswering.port));
         t.Press(kIdConnect);
       },
       "Connecting…", [](TestWindow& t) { return t.window->panel().connectButton; },
       "Connection failed"},
      {"Conn. of a structure",
       [&](TestWindow& t) {
         Modbus::ModbusStructure s;
         s.name = "Unanswering";
         s.ip = "127.0.0.1";
         s.port = unanswering.port;
         t.context.structures.AddStructure(s);
         StructuresTab& tab = t.window->structuresTab();
         tab.RefreshStructureList();
         tab.structureList->selectRow(0);
         t.Press(kIdStructureConnect);
       },
       "Connecting…", [](TestWindow& t) { return t.window->panel().connectButton; },
       "Connection failed"},
      {"structure poll start on a connect that gets no answer",
       [&](TestWindow& t) {
         Modbus::ModbusStructure s;
         s.name = "Unanswering";
         s.ip = "127.0.0.1";
         s.port = unanswering.port;
         Modbus::ModbusDetail d;
         d.name = "Level";
         s.details.push_back(d);
         t.context.structures.AddStructure(s);
         StructuresTab& tab = t.window->structuresTab();
         tab.RefreshStructureList();
         tab.structureList->selectRow(0);
         t.context.structures.SelectedStructureId = s.id;
         t.Press(kIdStructPollStart);
       },
       // The panel's own connection is not involved.
       "Disconnected", [](TestWindow& t) { return t.window->structuresTab().startButton; },
       "Disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow t;
    t.window->show();
    c.start(t);
    ASSERT_EQ(t.window->RequestsInFlight(), 1);
    EXPECT_EQ(t.window->panel().statusLabel->text(), c.busyStatus);
    EXPECT_FALSE(c.busyButton(t)->isEnabled());

    const std::vector<Clock::duration> waits = WaitsWhileInFlight(t);
    ASSERT_EQ(t.window->RequestsInFlight(), 0);
    // The request waited out a time-out of seconds; events went on being served all the while.
    ASSERT_GE(waits.size(), 50u);
    EXPECT_LT(Median(waits), std::chrono::milliseconds(50));
    EXPECT_EQ(t.window->panel().statusLabel->text(), c.endStatus);
    EXPECT_TRUE(c.busyButton(t)->isEnabled());
  }
}

// Closing the window while a hand read waits on a silent device cuts the read short.
TEST(Responsive, ClosingCutsAHandReadInFlightShort) {
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TestWindow t;
  t.window->show();
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(silent.port()));
  t.Click(kIdConnect);
  t.Press(kIdRead);
  ASSERT_TRUE(WaitFor([&] { return silent.requests() >= 1; }));
  const auto t0 = Clock::now();
  t.window->close();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  EXPECT_FALSE(t.context.panelConnection.IsConnected());
}

// Disconnect while a hand read waits on a silent device wakes the read instead of queueing
// behind it.
TEST(Responsive, DisconnectCutsAHandReadInFlightShort) {
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  for (int button : {kIdRead, kIdWrite}) {
    SCOPED_TRACE(button == kIdRead ? "read" : "write");
    TestWindow t;
    ConnectionPanel& p = t.window->panel();
    RegisterTab& r = t.window->registerTab();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(silent.port()));
    t.Click(kIdConnect);
    const int before = silent.requests();
    t.Press(button);
    ASSERT_TRUE(WaitFor([&] { return silent.requests() > before; }));
    const auto t0 = Clock::now();
    t.Press(kIdConnect);
    EXPECT_EQ(p.statusLabel->text(), "Disconnecting…");
    ASSERT_TRUE(t.WaitForRequests());
    // Far below the 3 s the request would wait for its answer.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_FALSE(p.connected());
    EXPECT_FALSE(t.context.panelConnection.IsConnected());
    EXPECT_EQ(p.statusLabel->text(), "Disconnected");
    EXPECT_EQ(p.connectButton->text(), "Connect");
    EXPECT_TRUE(p.connectButton->isEnabled());
    EXPECT_FALSE(r.readButton->isEnabled());
    EXPECT_FALSE(r.writeButton->isEnabled());
  }
}

// The frames of a request stand before its result line, though they travel in WM_APP_LOG and
// the result in WM_APP_REQUEST_RESULT.
TEST(Responsive, ARequestsFramesStandBeforeItsResultLine) {
  LibmodbusTcpServer device([](modbus_mapping_t* m) { m->tab_registers[3] = 77; });
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(device.port()));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  RegisterTab& r = t.window->registerTab();
  r.readStartEdit->setText("3");
  r.countEdit->setText("1");
  for (int i = 0; i < 5; ++i) t.Press(kIdRead);  // the button is disabled after the first
  ASSERT_TRUE(t.WaitForRequests());
  const QStringList lines = t.LogLines();
  const qsizetype connected = lines.indexOf("Connected.");
  const qsizetype result = lines.indexOf("[Master] Read from 3: 77");
  ASSERT_GE(connected, 0);
  ASSERT_GE(result, connected + 3) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines[connected + 1].startsWith("TX: ")) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines[result - 1].startsWith("RX: ")) << lines.join("\n").toStdString();
  EXPECT_EQ(result, lines.size() - 1);
  EXPECT_EQ(lines.filter("[Master] Read from").size(), 1);
}

// The status line names the request in flight, in the interface language.
TEST(Responsive, TheStatusLineNamesTheRequestInFlight) {
  LibmodbusTcpServer device;
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    TestWindow t(english);
    ConnectionPanel& p = t.window->panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(device.port()));
    struct Step {
      int button;
      const char* english;
      const char* german;
    } steps[] = {{kIdConnect, "Connecting…", "Verbinde…"},
                 {kIdRead, "Reading…", "Lese…"},
                 {kIdWrite, "Writing…", "Schreibe…"},
                 {kIdConnect, "Disconnecting…", "Trenne…"}};
    for (const Step& s : steps) {
      t.Press(s.button);
      EXPECT_EQ(p.statusLabel->text(), english ? s.english : s.german);
      ASSERT_TRUE(t.WaitForRequests());
    }
    EXPECT_EQ(p.statusLabel->text(), english ? "Disconnected" : "Getrennt");
  }
}

}  // namespace
