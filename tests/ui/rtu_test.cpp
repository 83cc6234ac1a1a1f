// SPDX-License-Identifier: GPL-3.0-or-later
// RTU over a pseudo-terminal pair typed into the editable COM field, against libmodbus.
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

// Only fills in the panel, so a test still has to click kIdConnect itself. Baud rate 19200 and
// unit id 3 must match what the libmodbus side uses in the tests below. With slave false no role
// is set, and the master test relies on the one a new window starts with.
void ChooseRtu(TestWindow& t, const std::string& device, bool slave) {
  ConnectionPanel& p = t.window->panel();
  t.Click(kIdRtu);
  p.serialPortBox->setEditText(QString::fromStdString(device));
  p.baudBox->setCurrentText("19200");
  if (slave) p.slaveButton->setChecked(true);
  p.slaveIdEdit->setText("3");
}

TEST(Rtu, MasterReadsAndWritesALibmodbusDevice) {
  SocatPair line;
  ASSERT_TRUE(line.ok());
  // Register 5 gets a non-zero value before the window connects, so an untouched field showing 0
  // cannot pass for a successful read.
  LibmodbusRtuServer device(line.b, 3, [](modbus_mapping_t* m) { m->tab_registers[5] = 4242; });
  ASSERT_TRUE(device.ok());
  TestWindow t(false);
  ChooseRtu(t, line.a, false);
  t.Click(kIdConnect);
  ConnectionPanel& p = t.window->panel();
  ASSERT_EQ(p.statusLabel->text(), "RTU Master - Verbunden");

  RegisterTab& r = t.window->registerTab();
  r.readStartEdit->setText("5");
  r.countEdit->setText("1");
  t.Click(kIdRead);
  // The fields count from the start address: with start 5 and count 1, address 5 lands in field 0.
  EXPECT_EQ(r.regEdits[0]->text(), "4242");
  EXPECT_EQ(t.LogLines().back(), "[Master] Gelesen ab 5: 4242");

  r.writeStartEdit->setText("6");
  r.valueEdits[0]->setText("17");
  t.Click(kIdWrite);
  EXPECT_EQ(t.LogLines().back(), "[Master] FC 6 (0x06) Register 6 = 17");
  // Reading address 6 back over the line shows that 17 reached the device and was not merely
  // logged.
  r.readStartEdit->setText("6");
  t.Click(kIdRead);
  EXPECT_EQ(r.regEdits[0]->text(), "17");
}

TEST(Rtu, SlaveServesALibmodbusMasterAndMirrorsItsWrites) {
  SocatPair line;
  ASSERT_TRUE(line.ok());
  TestWindow t(false);
  ChooseRtu(t, line.a, true);
  t.Click(kIdConnect);
  ConnectionPanel& p = t.window->panel();
  ASSERT_EQ(p.statusLabel->text(), "RTU Slave - Verbunden");
  RegisterTab& r = t.window->registerTab();
  EXPECT_TRUE(r.writeButton->isEnabled());
  EXPECT_FALSE(r.readButton->isEnabled());
  r.writeStartEdit->setText("20");
  r.valueEdits[0]->setText("501");
  // As a slave the window writes into the registers it serves, so address 20 holds 501 before the
  // master asks for it.
  t.Click(kIdWrite);

  modbus_t* master = modbus_new_rtu(line.b.c_str(), 19200, 'N', 8, 1);
  ASSERT_NE(master, nullptr);
  modbus_set_slave(master, 3);
  // Two seconds and zero microseconds.
  modbus_set_response_timeout(master, 2, 0);
  ASSERT_EQ(modbus_connect(master), 0);
  uint16_t reg = 0;
  EXPECT_EQ(modbus_read_registers(master, 20, 1, &reg), 1);
  EXPECT_EQ(reg, 501);
  const uint16_t values[] = {31, 32};
  EXPECT_EQ(modbus_write_registers(master, 1, 2, values), 2);
  modbus_close(master);
  modbus_free(master);

  // Read start 0: addresses 1 and 2 are Reg 2 and Reg 3.
  EXPECT_TRUE(
      WaitFor([&] { return r.regEdits[1]->text() == "31" && r.regEdits[2]->text() == "32"; }));
  EXPECT_EQ(r.regEdits[0]->text(), "0");
}

}  // namespace
