// SPDX-License-Identifier: GPL-3.0-or-later
// The Slave tab against libmodbus: several units, values typed in place, remote writes and the
// requests served shown, generators and faults from the editors, and the simulation file saved,
// loaded and reloaded at start.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include <cerrno>

#include "engine/modbus_connection.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/slave_tab.hpp"

namespace {

struct Master {
  explicit Master(uint16_t port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_response_timeout(ctx, 0, 500000);
  }
  ~Master() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

void ConnectSlave(TestWindow& t, const char* units, uint16_t port) {
  ConnectionPanel& p = t.window->panel();
  p.slaveButton->setChecked(true);
  p.portEdit->setText(QString::number(port));
  p.slaveIdEdit->setText(units);
  t.Click(kIdConnect);
}

void Show(SlaveTab& tab, int unit, int table, int start, int count) {
  tab.unitEdit->setText(QString::number(unit));
  tab.startEdit->setText(QString::number(start));
  tab.countEdit->setText(QString::number(count));
  tab.tableBox->setCurrentIndex(table);
  tab.Refresh();
}

TEST(SlaveTab, ServesSeveralUnitsWithValuesTypedInPlace) {
  TestWindow t;
  MainWindow& w = *t.window;
  SlaveTab& tab = w.slaveTab();
  w.show();
  w.tabs().setCurrentIndex(MainWindow::kSlavePage);
  EXPECT_NE(tab.modeHint->text().indexOf("\"Slave\""), -1);  // says how to switch
  const uint16_t port = FreePort();
  ConnectSlave(t, "5-3", port);  // a list that is not one: said so, nothing opened
  EXPECT_TRUE(w.panel().statusLabel->text().contains("1..255"));
  EXPECT_FALSE(w.panel().connected());
  ConnectSlave(t, "1,2,10-12", port);
  EXPECT_EQ(w.panel().statusLabel->text(), "TCP Slave - Connected");
  EXPECT_EQ(tab.modeHint->text(), "Serving units 1,2,10-12");

  // A FLOAT32 typed into unit 11's input registers goes into its two registers.
  Show(tab, 11, 2, 100, 4);
  DataTableModel& model = tab.dataTable->model();
  model.SetRowFormat(0, {Modbus::DataType::FLOAT32, Modbus::ByteOrder::BIG_ENDIAN});
  const QModelIndex value = model.index(0, DataTableModel::kValue);
  ASSERT_TRUE(model.flags(value) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(1, DataTableModel::kValue)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.setData(value, "21.5", Qt::EditRole));
  EXPECT_FALSE(model.setData(value, "warm", Qt::EditRole));  // not a number: nothing written
  // A coil of unit 2 switched on.
  Show(tab, 2, 0, 7, 3);
  EXPECT_TRUE(model.setData(model.index(1, 1), "ON", Qt::EditRole));

  Master m(port);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  uint16_t regs[2] = {};
  modbus_set_slave(m.ctx, 11);
  ASSERT_EQ(modbus_read_input_registers(m.ctx, 100, 2, regs), 2);
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(regs), 21.5f);
  modbus_set_slave(m.ctx, 1);
  ASSERT_EQ(modbus_read_input_registers(m.ctx, 100, 2, regs), 2);
  EXPECT_EQ(regs[0] | regs[1], 0);  // another unit's bank
  uint8_t bits[3] = {};
  modbus_set_slave(m.ctx, 2);
  ASSERT_EQ(modbus_read_bits(m.ctx, 7, 3, bits), 3);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{0, 1, 0}));

  // A remote write into unit 12 shows on the tab, and the requests served are listed.
  Show(tab, 12, 3, 0, 5);
  modbus_set_slave(m.ctx, 12);
  ASSERT_EQ(modbus_write_register(m.ctx, 3, 4711), 1);
  EXPECT_TRUE(WaitFor([&] { return model.values()[3] == 4711; }));
  EXPECT_TRUE(WaitFor([&] {
    const int n = tab.requestList->count();
    return n >= 4 && tab.requestList->item(n - 1)->text().contains("Unit 12") &&
           tab.requestList->item(n - 1)->text().endsWith("OK");
  }));
}

TEST(SlaveTab, GeneratorsFaultsAndTheSimulationFile) {
  TestWindow t;
  MainWindow& w = *t.window;
  SlaveTab& tab = w.slaveTab();
  const uint16_t port = FreePort();
  ConnectSlave(t, "3,4", port);
  tab.unitEdit->setText("4");
  tab.generatorParameters->setText(
      "COUNTER table=holding address=10 type=UINT32 from=0 step=65537 period=5");
  t.Click(kIdGeneratorAdd);
  ASSERT_EQ(tab.generatorList->count(), 1);
  EXPECT_TRUE(tab.generatorList->item(0)->text().startsWith("COUNTER unit=4 table=holding"));
  tab.faultParameters->setText("EXCEPTION fc=3 code=2 trigger=every n=2");
  t.Click(kIdFaultAdd);
  ASSERT_EQ(tab.faultList->count(), 1);
  tab.faultParameters->setText("DELAY sideways=1");
  t.Click(kIdFaultAdd);
  EXPECT_EQ(tab.faultList->count(), 1);  // refused, with the reason shown
  EXPECT_TRUE(tab.modeHint->text().contains("sideways"));

  Master m(port);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  modbus_set_slave(m.ctx, 4);
  uint16_t regs[2] = {};
  ASSERT_EQ(modbus_read_registers(m.ctx, 10, 2, regs), 2);
  EXPECT_EQ(regs[0], regs[1]);                               // both halves of one counter value
  EXPECT_EQ(modbus_read_registers(m.ctx, 10, 2, regs), -1);  // every second: exception 2
  EXPECT_EQ(errno, EMBXILADD);
  modbus_set_slave(m.ctx, 3);
  ASSERT_EQ(modbus_write_register(m.ctx, 0, 333), 1);

  const auto path = t.dir / "bench set-up.tsim";
  t.prompt.paths.push_back(QString::fromStdString(path.string()));
  t.Click(kIdSlaveSave);
  EXPECT_EQ(t.context.settings.last_simulation, path.string());

  // The next start loads it again: units, values, generator and rule.
  t.window.reset();
  t.context.panelConnection.bank(3).SetHoldingRegisters(0, {0});
  t.context.panelConnection.faults().SetRules({});
  t.window = std::make_unique<MainWindow>(t.context, t.prompt);
  SlaveTab& again = t.window->slaveTab();
  EXPECT_EQ(t.window->panel().slaveIdEdit->text(), "3,4");
  EXPECT_EQ(again.generatorList->count(), 1);
  EXPECT_EQ(again.faultList->count(), 1);
  EXPECT_EQ(t.context.panelConnection.bank(3).GetHoldingRegisters(0, 1),
            std::vector<uint16_t>{333});

  // A broken file is said so and changes nothing.
  const auto broken = t.dir / "broken.tsim";
  {
    FILE* f = std::fopen(broken.c_str(), "w");
    std::fputs("{\"format\":\"tessivo-simulation\",\"faults\":[{\"kind\":\"SLOW\"}]}", f);
    std::fclose(f);
  }
  t.prompt.paths.push_back(QString::fromStdString(broken.string()));
  t.Click(kIdSlaveLoad);
  ASSERT_FALSE(t.prompt.calls.empty());
  EXPECT_EQ(t.prompt.calls.back().kind, "message");
  EXPECT_TRUE(t.prompt.calls.back().text.contains("faults 1"));
  EXPECT_EQ(again.faultList->count(), 1);
  EXPECT_EQ(t.context.settings.last_simulation, path.string());

  // While serving other units, a file is refused with the reason, not loaded without its units;
  // for the units served it loads.
  const auto other = t.dir / "other units.tsim";
  {
    FILE* f = std::fopen(other.c_str(), "w");
    std::fputs(
        "{\"format\":\"tessivo-simulation\",\"version\":1,\"units\":\"7\","
        "\"banks\":[{\"unit\":7,\"holdingRegisters\":{\"0\":[77]}}]}",
        f);
    std::fclose(f);
  }
  ConnectSlave(t, "3,4", FreePort());
  ASSERT_TRUE(t.context.panelConnection.IsConnected());
  t.prompt.paths.push_back(QString::fromStdString(other.string()));
  t.Click(kIdSlaveLoad);
  EXPECT_EQ(t.prompt.calls.back().kind, "message");
  EXPECT_EQ(t.prompt.calls.back().text,
            "The simulation file is for units 7; the slave serves units 3,4. Disconnect to load "
            "it.");
  EXPECT_EQ(t.context.panelConnection.ServedUnits(), (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(t.context.settings.last_simulation, path.string());
  const size_t calls = t.prompt.calls.size();
  t.prompt.paths.push_back(QString::fromStdString(path.string()));
  t.Click(kIdSlaveLoad);
  EXPECT_EQ(t.prompt.calls.size(), calls + 1);  // the open dialog only
}

}  // namespace
