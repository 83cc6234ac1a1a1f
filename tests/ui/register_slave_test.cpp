// SPDX-License-Identifier: GPL-3.0-or-later
// The Register R/W tab as slave, served to libmodbus as an independent TCP master.
#include <algorithm>

#include <gtest/gtest.h>
#include <modbus.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/register_tab.hpp"

namespace {

// A window serving as TCP slave with unit id 1, and a libmodbus master connected to it.
struct SlaveSession {
  SlaveSession() : port(FreePort()) {
    ConnectionPanel& p = t.window->panel();
    p.slaveButton->setChecked(true);
    p.portEdit->setText(QString::number(port));
    t.Click(kIdConnect);
    master = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(master, 1);
    modbus_set_response_timeout(master, 2, 0);
    connectedMaster = modbus_connect(master) == 0;
    // The listener logs the master's arrival from its own thread: wait for that line, so that a
    // test reading the last log line after its own action does not find it there instead.
    if (connectedMaster) {
      WaitFor([this] {
        const QStringList lines = t.LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const QString& line) { return line.contains("127.0.0.1"); });
      });
    }
  }
  ~SlaveSession() {
    modbus_close(master);
    modbus_free(master);
  }
  RegisterTab& tab() { return t.window->registerTab(); }
  QStringList Regs() {
    QStringList regs;
    for (QLineEdit* e : tab().regEdits) regs << e->text();
    return regs;
  }

  TestWindow t;
  uint16_t port;
  modbus_t* master = nullptr;
  bool connectedMaster = false;
};

TEST(RegisterTabSlave, RemoteWritesMirrorIntoTheFourRegisterFields) {
  SlaveSession s;
  ASSERT_TRUE(s.connectedMaster);
  EXPECT_EQ(s.t.window->panel().statusLabel->text(), "TCP Slave - Connected");

  struct Case {
    const char* name;
    int readStart;
    int writeStart;
    std::vector<uint16_t> values;
    QStringList regs;
  } cases[] = {
      // Addresses 2..6 written, fields show 4, 5, 6; Reg 4 (address 7) is untouched.
      {"partly overlapping", 4, 2, {11, 12, 13, 14, 15}, {"13", "14", "15", "-"}},
      {"single register", 0, 3, {99}, {"-", "-", "-", "99"}},
      {"before the fields", 10, 2, {1, 2}, {"-", "-", "-", "-"}},
      {"across the wrap", 65535, 65535, {7, 8, 9}, {"7", "8", "9", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QLineEdit* e : s.tab().regEdits) e->setText("-");
    s.tab().readStartEdit->setText(QString::number(c.readStart));
    const int n = static_cast<int>(c.values.size());
    if (c.writeStart + n > 65536) {
      // libmodbus will not send a run past 65535; write its two parts, as two remote writes.
      const int first = 65536 - c.writeStart;
      ASSERT_EQ(modbus_write_registers(s.master, c.writeStart, first, c.values.data()), first);
      ASSERT_EQ(modbus_write_registers(s.master, 0, n - first, c.values.data() + first), n - first);
    } else if (n == 1) {
      ASSERT_EQ(modbus_write_register(s.master, c.writeStart, c.values[0]), 1);
    } else {
      ASSERT_EQ(modbus_write_registers(s.master, c.writeStart, n, c.values.data()), n);
    }
    EXPECT_TRUE(WaitFor([&] { return s.Regs() == c.regs; }, 2000))
        << s.Regs().join(",").toStdString();
  }
}

TEST(RegisterTabSlave, WriteSetsFourLocalRegistersTheRemoteMasterReads) {
  SlaveSession s;
  ASSERT_TRUE(s.connectedMaster);
  RegisterTab& r = s.tab();
  r.writeStartEdit->setText("65534");
  const char* values[] = {"1", "-1", "70000", "x"};
  for (int i = 0; i < 4; ++i) r.valueEdits[i]->setText(values[i]);
  r.writeFunctionBox->setCurrentIndex(0);  // not looked at in slave mode
  s.t.Click(kIdWrite);
  // The listener's own lines (the master connecting) may come later.
  EXPECT_TRUE(s.t.LogLines().contains("[Slave] Lokale Register ab Adresse 65534 gesetzt"));

  uint16_t high[2] = {};
  uint16_t low[2] = {};
  ASSERT_EQ(modbus_read_registers(s.master, 65534, 2, high), 2);
  ASSERT_EQ(modbus_read_registers(s.master, 0, 2, low), 2);
  EXPECT_EQ(high[0], 1);
  EXPECT_EQ(high[1], 65535);
  EXPECT_EQ(low[0], 4464);
  EXPECT_EQ(low[1], 0);
  uint8_t coil = 1;
  ASSERT_EQ(modbus_read_bits(s.master, 65534, 1, &coil), 1);
  EXPECT_EQ(coil, 0);  // a register write, whatever the function list showed
  EXPECT_EQ(s.t.window->panel().statusLabel->text(), "TCP Slave - Connected");
}

// Values from an earlier master read are not the slave's: connecting as slave fills the fields
// from the register bank at the read start address.
TEST(RegisterTabSlave, ConnectingAsSlaveShowsTheBanksRegisters) {
  LibmodbusTcpServer device([](modbus_mapping_t* m) {
    for (int i = 0; i < 4; ++i) m->tab_registers[10 + i] = static_cast<uint16_t>(900 + i);
  });
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  RegisterTab& r = t.window->registerTab();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(device.port()));
  t.Click(kIdConnect);
  r.readStartEdit->setText("10");
  t.Click(kIdRead);
  ASSERT_EQ(r.regEdits[0]->text(), "900");
  ASSERT_EQ(r.decodedEdit->text(), "900");
  t.Click(kIdConnect);  // disconnect

  t.context.panelConnection.bank().SetHoldingRegisters(10, {11, 12, 13});
  p.slaveButton->setChecked(true);
  p.portEdit->setText(QString::number(FreePort()));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  QStringList regs;
  for (QLineEdit* e : r.regEdits) regs << e->text();
  EXPECT_EQ(regs, (QStringList{"11", "12", "13", "0"}));  // register 13 was never set: 0
  EXPECT_EQ(r.decodedEdit->text(), "");
}

}  // namespace

namespace {

// As slave a typed value goes into the bank's holding registers, read by the remote master;
// a Modicon start address is a holding register's whatever the write function list shows.
TEST(RegisterTabSlave, TypedWriteSetsTheBankInModiconNotation) {
  SlaveSession s;
  ASSERT_TRUE(s.connectedMaster);
  RegisterTab& r = s.tab();
  r.notationBox->setCurrentIndex(2);
  r.writeFunctionBox->setCurrentIndex(0);  // FC05: not looked at as slave
  r.writeAsBox->setCurrentIndex(8);        // FLOAT32
  r.byteOrderBox->setCurrentIndex(1);      // little endian
  r.writeStartEdit->setText("40011");
  r.valueEdits[0]->setText("1.5");
  s.t.Click(kIdWrite);
  EXPECT_EQ(s.t.LogLines().back(), "[Slave] Lokale Register ab Adresse 40011 gesetzt");
  uint16_t regs[3] = {};
  ASSERT_EQ(modbus_read_registers(s.master, 10, 3, regs), 3);
  EXPECT_EQ(regs[0], 0x0000);
  EXPECT_EQ(regs[1], 0xC03F);
  EXPECT_EQ(regs[2], 0x0000);  // only the registers the type needs
}

}  // namespace
