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
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/modbus_connection.hpp"
#include "sim/simulation_file.hpp"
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

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// A script chosen in the tab reacts to a libmodbus master's writes; its error is shown with the
// line, Reload takes the file again, and the simulation file keeps the script, the tick and the
// gateway exception.
TEST(SlaveTab, ScriptReactsAndItsErrorsAreShown) {
  TestWindow t;
  MainWindow& w = *t.window;
  SlaveTab& tab = w.slaveTab();
  w.show();
  w.tabs().setCurrentIndex(MainWindow::kSlavePage);
  const auto script = t.dir / "pump.lua";
  WriteFile(script, "on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 7) end)\n");
  t.prompt.paths.push_back(QString::fromStdString(script.string()));
  t.Click(kIdScriptChoose);
  EXPECT_EQ(tab.scriptStatus->text(), "Script running: pump.lua");
  tab.gatewayBox->setCurrentIndex(tab.gatewayBox->findData(11));
  const uint16_t port = FreePort();
  ConnectSlave(t, "1", port);
  Master m(port);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  ASSERT_EQ(modbus_write_register(m.ctx, 0, 1), 1);
  uint16_t r = 0;
  ASSERT_EQ(modbus_read_registers(m.ctx, 1, 1, &r), 1);
  EXPECT_EQ(r, 7);
  modbus_set_slave(m.ctx, 5);  // not served: the gateway exception chosen
  EXPECT_EQ(modbus_read_registers(m.ctx, 1, 1, &r), -1);
  EXPECT_EQ(errno, EMBXGTAR);
  modbus_set_slave(m.ctx, 1);

  WriteFile(script, "on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 8) end\n");
  t.Click(kIdScriptReload);
  EXPECT_EQ(tab.scriptStatus->text().toStdString(),
            "Script error: pump.lua:2: ')' expected (to close '(' at line 1) near <eof>");
  EXPECT_TRUE(t.LogLines().join("\n").contains("pump.lua:2: ')' expected"));
  ASSERT_EQ(modbus_write_register(m.ctx, 0, 1), 1);  // the script before keeps running
  ASSERT_EQ(modbus_read_registers(m.ctx, 1, 1, &r), 1);
  EXPECT_EQ(r, 7);
  WriteFile(script, "on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 9) end)\n");
  t.Click(kIdScriptReload);
  EXPECT_EQ(tab.scriptStatus->text(), "Script running: pump.lua");
  ASSERT_EQ(modbus_write_register(m.ctx, 0, 1), 1);
  ASSERT_EQ(modbus_read_registers(m.ctx, 1, 1, &r), 1);
  EXPECT_EQ(r, 9);

  tab.tickEdit->setText("20");
  const auto path = t.dir / "pump.tsim";
  t.prompt.paths.push_back(QString::fromStdString(path.string()));
  t.Click(kIdSlaveSave);
  sim::Simulation saved;
  std::string error;
  ASSERT_TRUE(sim::LoadSimulationFile(path, saved, error)) << error;
  EXPECT_EQ(saved.script, "pump.lua");  // beside the file, by its name
  EXPECT_EQ(saved.tickMs, 20);
  EXPECT_EQ(saved.gatewayException, 11);
  t.Click(kIdScriptClear);
  EXPECT_FALSE(tab.script().Loaded());
}

// The register map in and out: values, display types and names; generator and fault lines
// replaced in place.
TEST(SlaveTab, RegisterMapAndRulesEditedInPlace) {
  TestWindow t;
  MainWindow& w = *t.window;
  SlaveTab& tab = w.slaveTab();
  w.show();
  w.tabs().setCurrentIndex(MainWindow::kSlavePage);
  const auto map = t.dir / "device map.csv";
  const std::string text =
      "unit;table;address;type;order;name;value\n"
      "1;holding;0;FLOAT32;BIG_ENDIAN;Setpoint;21.5\n"
      "1;holding;5;INT16;BIG_ENDIAN;\"Offset; raw\";-3\n";
  WriteFile(map, text);
  t.prompt.paths.push_back(QString::fromStdString(map.string()));
  t.Click(kIdMapImport);
  Show(tab, 1, 3, 0, 8);
  DataTableModel& model = tab.dataTable->model();
  EXPECT_EQ(model.FormatOf(0).type, Modbus::DataType::FLOAT32);
  EXPECT_EQ(model.FormatOf(5).type, Modbus::DataType::INT16);
  ASSERT_GE(model.NameColumn(), 0);  // the block has names: the Name column shows them
  EXPECT_EQ(model.index(0, model.NameColumn()).data().toString(), "Setpoint");
  EXPECT_EQ(model.index(0, DataTableModel::kValue).data().toString().toStdString(), "21.500");
  // A type chosen by hand goes into the export with the imported rows.
  model.SetRowFormat(6, {Modbus::DataType::UINT32, Modbus::ByteOrder::LITTLE_ENDIAN});
  const auto out = t.dir / "out.csv";
  t.prompt.paths.push_back(QString::fromStdString(out.string()));
  t.Click(kIdMapExport);
  std::ifstream in(out);
  const std::string exported((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(exported, text.substr(0, text.size()) + "1;holding;6;UINT32;LITTLE_ENDIAN;;0\n");
  // Another table and back: the rows stay with their block.
  Show(tab, 1, 2, 0, 8);
  EXPECT_EQ(model.FormatOf(0).type, Modbus::DataType::UINT16);
  Show(tab, 1, 3, 0, 8);
  EXPECT_EQ(model.FormatOf(6).type, Modbus::DataType::UINT32);

  tab.generatorParameters->setText(
      "SQUARE unit=1 table=holding address=20 amplitude=5 period=1000");
  t.Click(kIdGeneratorAdd);
  tab.faultParameters->setText("DELAY unit=1 fc=3 min=10 max=10");
  t.Click(kIdFaultAdd);
  tab.faultParameters->setText("SPLIT unit=1 after=4 gap=30");
  t.Click(kIdFaultAdd);
  tab.faultList->setCurrentRow(0);
  EXPECT_EQ(tab.faultParameters->text(), tab.faultList->item(0)->text());  // taken for editing
  tab.faultParameters->setText("LATE unit=1 timeout=500 margin=50");
  t.Click(kIdFaultReplace);
  const std::vector<FaultRule> rules = t.context.panelConnection.faults().Rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].kind, FaultRule::Kind::LATE);
  EXPECT_EQ(rules[0].timeoutMs, 500);
  EXPECT_EQ(rules[1].kind, FaultRule::Kind::SPLIT);
  tab.generatorList->setCurrentRow(0);
  tab.generatorParameters->setText(
      "TRIANGLE unit=1 table=holding address=20 amplitude=5 period=1000");
  t.Click(kIdGeneratorReplace);
  ASSERT_EQ(tab.runner().Generators().size(), 1u);
  EXPECT_EQ(tab.runner().Generators()[0].kind, sim::Generator::Kind::TRIANGLE);
  tab.faultParameters->setText("LATE unit=1 timeout=x");
  t.Click(kIdFaultReplace);  // refused with the reason, nothing changed
  EXPECT_EQ(t.context.panelConnection.faults().Rules()[0].timeoutMs, 500);
  EXPECT_TRUE(tab.modeHint->text().contains("timeout")) << tab.modeHint->text().toStdString();
}

}  // namespace
