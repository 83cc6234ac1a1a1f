// SPDX-License-Identifier: GPL-3.0-or-later
// The connection panel: field switching, connect and disconnect, the status line.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/register_tab.hpp"
#include "ui/slave_tab.hpp"

namespace {

// Hiding a field must not clear it. The address typed under TCP and the device path typed under
// RTU both have to survive the switch away from their transport, while slaveIdEdit stays visible
// under RTU as well.
TEST(ConnectionPanel, TransportSwitchShowsOneSetOfFieldsAndKeepsTheOther) {
  TestWindow t;
  MainWindow& w = *t.window;
  ConnectionPanel& p = w.panel();
  w.show();
  p.ipEdit->setText("10.0.0.7");
  t.Click(kIdRtu);
  // isVisibleTo(&w) tells whether the field would show inside the window, so the result does not
  // depend on the window itself being on screen.
  EXPECT_FALSE(p.ipEdit->isVisibleTo(&w));
  EXPECT_FALSE(p.portEdit->isVisibleTo(&w));
  EXPECT_TRUE(p.serialPortBox->isVisibleTo(&w));
  EXPECT_TRUE(p.baudBox->isVisibleTo(&w));
  EXPECT_TRUE(p.slaveIdEdit->isVisibleTo(&w));
  p.serialPortBox->setEditText("/dev/pts/99");
  t.Click(kIdTcp);
  EXPECT_TRUE(p.ipEdit->isVisibleTo(&w));
  EXPECT_FALSE(p.serialPortBox->isVisibleTo(&w));
  EXPECT_EQ(p.ipEdit->text(), "10.0.0.7");
  EXPECT_EQ(p.serialPortBox->currentText(), "/dev/pts/99");
}

// A number too large for its member keeps only its low bits and raises no error: unitId has 8, so
// 300 - 256 = 44, and the port has 16, so 70000 - 65536 = 4464. An empty field gives 0.
TEST(ConnectionPanel, FieldsGiveTheConnectionRecord) {
  struct Case {
    const char* name;
    const char* slaveId;
    const char* port;
    uint8_t unitId;
    uint16_t tcpPort;
  } cases[] = {
      {"empty fields", "", "", 0, 0},
      {"257 wraps to 1", "257", "502", 1, 502},
      {"300 wraps to 44", "300", "70000", 44, 4464},
  };
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.slaveIdEdit->setText(c.slaveId);
    p.portEdit->setText(c.port);
    const ConnectionSettings s = p.SettingsFromFields();
    EXPECT_EQ(s.unitId, c.unitId);
    EXPECT_EQ(s.port, c.tcpPort);
    // The serial members are filled in before RTU has ever been chosen, so the record is complete
    // whatever the transport.
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, 'N');
  }
  t.Click(kIdRtu);
  p.slaveButton->setChecked(true);
  p.baudBox->setCurrentText("115200");
  const ConnectionSettings s = p.SettingsFromFields();
  EXPECT_EQ(s.transport, ConnectionSettings::Transport::Rtu);
  EXPECT_EQ(s.role, ConnectionSettings::Slave);
  EXPECT_EQ(s.baudRate, 115200u);
}

// The third transport takes the TCP fields; Connect gets the Communication settings of its
// transport; blanks around the address are dropped.
TEST(ConnectionPanel, RtuOverTcpUsesTheTcpFieldsAndTheCommunicationSettings) {
  TestWindow t;
  MainWindow& w = *t.window;
  ConnectionPanel& p = w.panel();
  w.show();
  // The two timeouts differ so that the result shows which one was taken: 700 for both transports
  // over TCP, 250 for the serial line.
  t.context.settings.response_timeout_ms = 700;
  t.context.settings.serial_timeout_ms = 250;
  t.context.settings.retries = 2;
  t.context.settings.line_echo = true;
  p.ipEdit->setText("  localhost ");
  struct Case {
    const char* name;
    int button;
    ConnectionSettings::Transport transport;
    bool tcpFields;
    int timeoutMs;
  } cases[] = {
      {"RTU over TCP", kIdRtuOverTcp, ConnectionSettings::Transport::RtuOverTcp, true, 700},
      {"RTU", kIdRtu, ConnectionSettings::Transport::Rtu, false, 250},
      {"TCP", kIdTcp, ConnectionSettings::Transport::Tcp, true, 700},
  };
  // RTU stands between the two TCP transports, so the last round also shows that the TCP fields
  // come back after being hidden.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.Click(c.button);
    EXPECT_EQ(p.ipEdit->isVisibleTo(&w), c.tcpFields);
    EXPECT_EQ(p.serialPortBox->isVisibleTo(&w), !c.tcpFields);
    const ConnectionSettings s = p.SettingsForConnect();
    EXPECT_EQ(s.transport, c.transport);
    // The address is filled in and trimmed in the RTU round too, although its field is hidden
    // then.
    EXPECT_EQ(s.ipAddress, "localhost");
    EXPECT_EQ(s.responseTimeoutMs, c.timeoutMs);
    EXPECT_EQ(s.retries, 2);
    EXPECT_TRUE(s.lineEcho);
  }
  EXPECT_EQ(p.rtuOverTcpButton->text(), "RTU over TCP");
  // false selects German, for the guard as for the window. A second window is built because the
  // first one has its labels in English.
  LanguageGuard german(false);
  TestWindow g(false);
  EXPECT_EQ(g.window->panel().rtuOverTcpButton->text(), "RTU über TCP");
}

// An RTU-over-TCP slave listens on the TCP port and says so.
TEST(ConnectionPanel, RtuOverTcpSlaveConnectsAndShowsItsTransport) {
  for (bool english : {true, false}) {
    TestWindow t(english);
    ConnectionPanel& p = t.window->panel();
    t.Click(kIdRtuOverTcp);
    p.slaveButton->setChecked(true);
    // Each round takes a port of its own, so the second slave does not depend on the first one's
    // port being free again.
    const uint16_t port = FreePort();
    p.portEdit->setText(QString::number(port));
    // The checks that follow do not wait, so they rely on Click returning only when the result of
    // the connect is in.
    t.Click(kIdConnect);
    ASSERT_TRUE(p.connected());
    EXPECT_EQ(p.statusLabel->text(),
              english ? "RTU over TCP Slave - Connected" : "RTU über TCP Slave - Verbunden");
    // A bare TCP connection is enough to prove the listener; no Modbus frame is sent. A failed
    // attempt gives a negative number, which must not go to close().
    const int client = ConnectLoopback(port);
    EXPECT_GE(client, 0);
    if (client >= 0) close(client);
    // The button is a toggle: the same command disconnects while a connection is open.
    t.Click(kIdConnect);
    EXPECT_FALSE(p.connected());
  }
}

// After a failed attempt the panel must be ready for the next one: the button still offers to
// connect, and the Register tab stays disabled for writing because nothing is open.
TEST(ConnectionPanel, FailedConnectShowsItAndChangesNothingElse) {
  for (bool english : {true, false}) {
    TestWindow t(english);
    ConnectionPanel& p = t.window->panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(FreePort()));  // nobody listens there
    t.Click(kIdConnect);
    EXPECT_EQ(p.statusLabel->text(), english ? "Connection failed" : "Verbindung fehlgeschlagen");
    EXPECT_EQ(p.connectButton->text(), english ? "Connect" : "Verbinden");
    EXPECT_FALSE(p.connected());
    EXPECT_FALSE(t.window->registerTab().writeButton->isEnabled());
    // The reason shows in the log, through the connection's own lines.
    EXPECT_FALSE(
        t.LogLines().filter(english ? "TCP connection failed" : "TCP-Verbindung").isEmpty());
  }
}

TEST(ConnectionPanel, SlaveConnectServesItsUnitIdAndDisconnectResets) {
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  RegisterTab& r = t.window->registerTab();
  const uint16_t port = FreePort();
  p.slaveButton->setChecked(true);
  p.portEdit->setText(QString::number(port));
  p.slaveIdEdit->setText("257");
  t.Click(kIdConnect);
  EXPECT_EQ(p.statusLabel->text(), "TCP Slave - Connected");
  EXPECT_EQ(p.connectButton->text(), "Disconnect");
  // In the slave role a connection enables writing only; a single read and cyclic polling stay
  // disabled.
  EXPECT_TRUE(r.writeButton->isEnabled());
  EXPECT_FALSE(r.readButton->isEnabled());
  EXPECT_FALSE(r.startButton->isEnabled());

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  // The arguments are seconds and microseconds, so this is 0.3 s. It limits how long the read from
  // the unit that is not served can hold up the test.
  modbus_set_response_timeout(ctx, 0, 300000);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t reg = 0;
  modbus_set_slave(ctx, 1);  // 257 low 8 bits
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), 1);
  modbus_set_slave(ctx, 2);
  // Connection and register are the same as in the read before, so the failure can only come from
  // the unit id.
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), -1);
  // modbus_free releases the context but does not close its socket, so modbus_close has to come
  // first.
  modbus_close(ctx);
  modbus_free(ctx);

  t.Click(kIdConnect);
  EXPECT_EQ(p.statusLabel->text(), "Disconnected");
  EXPECT_EQ(p.connectButton->text(), "Connect");
  EXPECT_FALSE(r.writeButton->isEnabled());
  EXPECT_FALSE(r.readButton->isEnabled());
  EXPECT_FALSE(r.startButton->isEnabled());
  EXPECT_FALSE(t.context.panelConnection.IsConnected());
  // The label alone would not prove the disconnect: the port must also refuse a new connection.
  EXPECT_LT(ConnectLoopback(port), 0);
}

// TakeOverStructure works as a toggle: the first call fills the fields and connects, the second
// with the same structure disconnects. The test starts on the Structures page with RTU chosen, so
// that the change to TCP and to the Register page can be seen.
TEST(ConnectionPanel, TakingOverAStructureConnectsAndThenDisconnects) {
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  t.Click(kIdRtu);
  p.slaveButton->setChecked(true);
  Modbus::ModbusStructure s;
  s.ip = "127.0.0.1";
  s.port = FreePort();
  s.unitId = 9;
  p.TakeOverStructure(s);
  EXPECT_FALSE(p.connectButton->isEnabled());  // until the connect's result is back
  EXPECT_EQ(p.statusLabel->text(), "Connecting…");
  // The connect goes on after TakeOverStructure has returned, so connected() and the final status
  // text hold only after this wait.
  ASSERT_TRUE(t.WaitForRequests());
  EXPECT_TRUE(p.tcpButton->isChecked());
  EXPECT_TRUE(p.ipEdit->isVisibleTo(t.window.get()));
  EXPECT_EQ(p.portEdit->text(), QString::number(s.port));
  EXPECT_EQ(p.slaveIdEdit->text(), "9");
  EXPECT_EQ(t.window->tabs().currentIndex(), MainWindow::kRegisterPage);
  EXPECT_TRUE(p.connected());  // connected with the role left as it was: a slave on that port
  EXPECT_EQ(p.statusLabel->text(), "TCP Slave - Connected");
  p.TakeOverStructure(s);
  ASSERT_TRUE(t.WaitForRequests());
  EXPECT_FALSE(p.connected());
}

}  // namespace

namespace {

TEST(ConnectionPanel, AMistypedAddressIsNamedAndNeverConnects) {
  for (bool english : {true, false}) {
    TestWindow t(english);
    ConnectionPanel& p = t.window->panel();
    for (const char* typed : {"15021", "plc#1", "999.1.2.3"}) {
      SCOPED_TRACE(typed);
      p.ipEdit->setText(typed);
      t.Click(kIdConnect);
      EXPECT_EQ(p.statusLabel->text(),
                QString("\"%1\": %2")
                    .arg(typed, english ? "not an address or host name"
                                        : "keine Adresse und kein Hostname"));
      // The text is refused before a request starts, so the panel is not busy and the log, checked
      // after all three, has no line about an attempt.
      EXPECT_FALSE(p.busy());
      EXPECT_FALSE(p.connected());
    }
    EXPECT_TRUE(t.LogLines().filter(english ? "Connecting to" : "Verbinde mit").isEmpty());
  }
}

// The listen address shows in slave mode; the allowed masters and the read-only mode come from
// the Slave tab.
TEST(ConnectionPanel, SlaveListensWhereChosenLetsInTheListedAndCanBeReadOnly) {
  TestWindow t;
  MainWindow& w = *t.window;
  ConnectionPanel& p = w.panel();
  SlaveTab& slaveTab = w.slaveTab();
  w.show();
  // The window starts in the master role, which needs the address of a device and no listen
  // address.
  EXPECT_FALSE(p.listenBox->isVisibleTo(&w));
  EXPECT_TRUE(p.ipEdit->isVisibleTo(&w));
  t.Click(kIdSlave);
  EXPECT_TRUE(p.listenBox->isVisibleTo(&w));
  EXPECT_EQ(p.listenBox->itemText(0), "All addresses");
  EXPECT_EQ(p.listenBox->currentData().toString(), "");
  const int loopback = p.listenBox->findData(QString("127.0.0.1"));
  // findData gives -1 when the entry is missing. Going on with that would clear the selection
  // further down and test something else.
  ASSERT_GE(loopback, 0);

  // A list that is none is named and nothing is opened.
  slaveTab.allowEdit->setText("127.0.0.1, plc1");
  t.Click(kIdConnect);
  EXPECT_FALSE(p.connected());
  // The first entry of the list is valid, so this shows that the check goes on past it and names
  // the entry at fault.
  EXPECT_TRUE(p.statusLabel->text().startsWith("\"plc1\": not an address or network"));

  const uint16_t port = FreePort();
  p.portEdit->setText(QString::number(port));
  p.listenBox->setCurrentIndex(loopback);
  slaveTab.allowEdit->setText("127.0.0.1");
  slaveTab.readOnlyBox->setChecked(true);
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  EXPECT_EQ(t.context.settings.slave_listen_address, "127.0.0.1");
  // The value goes straight into the bank and not through a Modbus request, so the read-only mode
  // does not stop it. 5 differs from the 9 that the master tries to write.
  t.context.panelConnection.bank().SetHoldingRegisters(0, {5});

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(ctx, 0, 500000);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t reg = 0;
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), 1);
  EXPECT_EQ(reg, 5);
  // errno is cleared so that the code found afterwards comes from this write. EMBXILFUN is
  // exception 1, illegal function: the slave answers the write with a refusal and does not just
  // stay silent.
  errno = 0;
  EXPECT_EQ(modbus_write_register(ctx, 0, 9), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  modbus_close(ctx);
  modbus_free(ctx);
  // Only the loopback address 127.0.0.1 listens.
  ctx = modbus_new_tcp("127.0.0.2", port);
  EXPECT_EQ(modbus_connect(ctx), -1);
  modbus_free(ctx);
  t.Click(kIdConnect);
  EXPECT_FALSE(p.connected());
  t.Click(kIdMaster);
  EXPECT_FALSE(p.listenBox->isVisibleTo(&w));
  EXPECT_TRUE(p.ipEdit->isVisibleTo(&w));
}

}  // namespace
