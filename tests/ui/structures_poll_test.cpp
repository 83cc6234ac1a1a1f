// SPDX-License-Identifier: GPL-3.0-or-later
// Structure polling, recording and the exports from the Structures tab, against libmodbus as an
// independent Modbus TCP slave holding the demo device's registers.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>

#include <atomic>

#include "model/structure_file.hpp"
#include "structures_test_support.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/register_tab.hpp"
#include "ui/report_list.hpp"

namespace {

void DemoRegisters(modbus_mapping_t* m) {
  m->tab_bits[0] = 1;                    // Status Coil 0
  m->tab_input_bits[1] = 0;              // Digital Input 1
  m->tab_registers[100] = 0x442F;        // Temperatur 700.0f
  m->tab_registers[102] = 0x4316;        // Druck 150.0f
  m->tab_registers[104] = 1500;          // Drehzahl
  m->tab_registers[107] = 12345;         // Leistung
  m->tab_registers[113] = 5000;          // Energie
  m->tab_input_registers[118] = 0x450F;  // Spannung 2300.0f
  m->tab_input_registers[119] = 0xC000;
  m->tab_input_registers[120] = 0x44BB;  // Strom 1500.0f
  m->tab_input_registers[121] = 0x8000;
  m->tab_registers[131] = 4242;                            // Betriebsstunden
  m->tab_registers[132] = 0xFFFF;                          // Fehlerzaehler
  m->tab_registers[200] = 7;                               // Steuerregister
  const uint16_t id[] = {0x5445, 0x5353, 0x4956, 0x4F31};  // Geraetekennung "TESSIVO1"
  for (int i = 0; i < 4; ++i) m->tab_registers[300 + i] = id[i];
  const uint16_t raw[] = {1, 2, 3, 0xABCD};  // Rohdaten Register
  for (int i = 0; i < 4; ++i) m->tab_registers[310 + i] = raw[i];
}

// Name, Value, Unit and Status of each row of Live Values for the demo device.
const QList<QStringList> kLiveRows = {
    {"Status Coil 0", "ON", "", "OK"},
    {"Digital Input 1", "OFF", "", "OK"},
    {"Temperatur", "20.000", "°C", "OK"},
    {"Druck", "1.500", "bar", "OK"},
    {"Drehzahl", "1500", "rpm", "OK"},
    {"Leistung", "12.345", "kW", "OK"},
    {"Energie", "5.000", "kWh", "OK"},
    {"Spannung", "230.000", "V", "OK"},
    {"Strom", "1.500", "A", "OK"},
    {"Frequenz", "0.000", "Hz", "OK"},
    {"Betriebsstunden", "4242", "h", "OK"},
    {"Fehlerzaehler", "-1", "", "OK"},
    {"Steuerregister", "7", "", "OK"},
    {"Solltemperatur", "0.000", "°C", "OK"},
    {"Geraetekennung", "TESSIVO1", "", "OK"},
    {"Rohdaten Register", "0001 0002 0003 ABCD", "", "OK"},
    {"Jenseits", "", "", "Read error"},  // beyond the slave's registers: an exception answer
};

QString Cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item != nullptr ? item->text() : QString("<none>");
}

// Every row's first four cells.
QList<QStringList> LiveRows(const QTableWidget* table) {
  QList<QStringList> rows;
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < StructuresTab::kLiveTime; ++c) cells << Cell(table, r, c);
    rows << cells;
  }
  return rows;
}

QStringList Lines(const QString& text) {
  QStringList lines = text.split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// A demo device in the last row, its port edited through Edit and Save, selected.
void DemoAt(TestWindow& t, StructuresTab& tab, uint16_t port) {
  t.Click(kIdStructureDemo);
  const int row = tab.structureList->rowCount() - 1;
  tab.structureList->selectRow(row);
  t.Click(kIdStructureEdit);
  tab.portEdit->setText(QString::number(port));
  t.Click(kIdStructureSave);
  tab.structureList->selectRow(row);
}

TEST(StructuresPoll, StartRecordStopAndExportAgainstLibmodbus) {
  LibmodbusTcpServer device(DemoRegisters);
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  DemoAt(t, tab, device.port());
  t.prompt.dialogs.push_back(FillDetailAndOk([](DetailDialog& d) {
    d.nameEdit->setText("Jenseits");
    d.addressEdit->setText("5000");
  }));
  t.Click(kIdDetailNew);
  ASSERT_EQ(tab.detailList->rowCount(), 17);

  tab.intervalEdit->setText("100");
  t.Click(kIdRecord);
  EXPECT_EQ(tab.recordButton->text(), "Stop recording");
  t.Click(kIdStructPollStart);
  EXPECT_EQ(t.prompt.calls.size(), 1u);  // only the detail dialog
  // Once the start has connected (on the request worker): a row per detail with its name and
  // unit, before or with the first answers.
  ASSERT_EQ(tab.liveValues->rowCount(), 17);
  EXPECT_EQ(LiveRows(tab.liveValues)[2].mid(0, 1), QStringList{"Temperatur"});
  EXPECT_EQ(LiveRows(tab.liveValues)[2][2], "°C");
  EXPECT_FALSE(tab.startButton->isEnabled());
  EXPECT_TRUE(tab.stopButton->isEnabled());

  ASSERT_TRUE(WaitFor([&] { return LiveRows(tab.liveValues) == kLiveRows; }));
  const QRegularExpression timeOfDay("^\\d\\d:\\d\\d:\\d\\d$");
  for (int r = 0; r < tab.liveValues->rowCount(); ++r) {
    EXPECT_TRUE(timeOfDay.match(Cell(tab.liveValues, r, StructuresTab::kLiveTime)).hasMatch()) << r;
  }
  // Two full cycles recorded: the sixteen successful reads of each.
  ASSERT_TRUE(WaitFor([&] { return t.context.recording.Snapshot().size() >= 32; }));
  t.Click(kIdRecord);
  EXPECT_EQ(tab.recordButton->text(), "Record");
  t.Click(kIdStructPollStop);
  EXPECT_TRUE(tab.startButton->isEnabled());
  EXPECT_FALSE(tab.stopButton->isEnabled());
  EXPECT_TRUE(t.context.pollLinks.Links().empty());
  EXPECT_TRUE(t.LogLines().filter(QRegularExpression("^\\[Poll\\] ")).size() > 0);

  const std::vector<RecordedValue> records = t.context.recording.Snapshot();
  t.prompt.calls.clear();
  t.prompt.paths = {QString::fromStdString((t.dir / "werte.csv").string())};
  t.Click(kIdCsvExport);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[0].kind, "save");
  ASSERT_EQ(t.prompt.calls[0].filters.size(), 1u);
  EXPECT_EQ(t.prompt.calls[0].filters[0].name, "CSV files");
  EXPECT_EQ(t.prompt.calls[0].filters[0].pattern, "*.csv");
  EXPECT_EQ(t.prompt.calls[0].defaultSuffix, "csv");
  EXPECT_EQ(t.prompt.calls[1].text, "CSV exported.");
  EXPECT_EQ(t.prompt.calls[1].title, "OK");
  const QStringList csv = Lines(QString::fromStdString(FileText(t.dir / "werte.csv")));
  ASSERT_EQ(csv.size(), static_cast<qsizetype>(records.size() + 1));
  EXPECT_EQ(csv[0], "Timestamp;Name;RawValue;DisplayValue;Unit");
  EXPECT_TRUE(csv[1].endsWith(";Status Coil 0;1.000000;ON;")) << csv[1].toStdString();
  EXPECT_TRUE(csv[3].endsWith(";Temperatur;700.000000;20.000 °C;°C")) << csv[3].toStdString();
  EXPECT_TRUE(csv[17].endsWith(";Status Coil 0;1.000000;ON;")) << csv[17].toStdString();

  t.prompt.calls.clear();
  t.prompt.paths = {QString::fromStdString((t.dir / "export.json").string())};
  t.Click(kIdJsonExport);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[0].filters[0].name, "JSON files");
  EXPECT_EQ(t.prompt.calls[0].defaultSuffix, "json");
  EXPECT_EQ(t.prompt.calls[1].text, "JSON exported.");
  EXPECT_EQ(FileText(t.dir / "export.json"), StructuresToJson(t.context.structures));
  EXPECT_EQ(FileText(t.dir / "export.json"), FileText(t.context.structures.filePath()));
}

TEST(StructuresPoll, StartExplainsAMissingStructureAndAFailedConnection) {
  uint16_t closedPort = 0;
  {
    LibmodbusTcpServer gone;
    closedPort = gone.port();
  }
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  tab.nameEdit->setText("Leer");
  t.Click(kIdStructureSave);  // selected, without details
  t.Click(kIdStructPollStart);
  ASSERT_EQ(t.prompt.calls.size(), 1u);
  EXPECT_EQ(t.prompt.calls[0].text, "Please select a structure with details.");
  EXPECT_EQ(t.prompt.calls[0].title, "Notice");

  t.Click(kIdStructureNew);  // nothing selected
  t.Click(kIdStructPollStart);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[1].text, "Please select a structure with details.");

  DemoAt(t, tab, closedPort);
  tab.liveValues->setRowCount(1);
  tab.liveValues->setItem(0, 0, new QTableWidgetItem("before"));
  t.Click(kIdStructPollStart);
  ASSERT_EQ(t.prompt.calls.size(), 3u);
  EXPECT_EQ(t.prompt.calls[2].text, "Connection to structure failed.");
  EXPECT_EQ(t.prompt.calls[2].title, "Error");
  EXPECT_EQ(t.prompt.calls[2].icon, Prompt::Icon::Error);
  EXPECT_TRUE(tab.startButton->isEnabled());
  EXPECT_FALSE(tab.stopButton->isEnabled());
  EXPECT_EQ(tab.liveValues->rowCount(), 1);
  EXPECT_EQ(Cell(tab.liveValues, 0, 0), "before");
  EXPECT_TRUE(t.context.structurePoll.PollingIds().empty());
}

// Live Values can be watched below its first rows: each cycle writes into the rows in place, so
// the table stays where the user scrolled it, with the row the user selected.
TEST(StructuresPoll, LiveValuesKeepTheirScrollPositionAndSelectionOverCycles) {
  LibmodbusTcpServer device(DemoRegisters);
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  DemoAt(t, tab, device.port());
  tab.intervalEdit->setText("50");
  t.Click(kIdStructPollStart);
  QTableWidget* live = tab.liveValues;
  ASSERT_TRUE(WaitFor([&] { return Cell(live, 15, StructuresTab::kLiveStatus) == "OK"; }));

  QScrollBar* bar = live->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "all sixteen rows in view: nothing to scroll";
  bar->setValue(bar->maximum());
  live->selectRow(13);
  const int position = bar->value();
  const QTableWidgetItem* watched = live->item(13, StructuresTab::kLiveValue);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The next cycle's results overwrite the mark.
    live->item(13, StructuresTab::kLiveValue)->setText("mark");
    ASSERT_TRUE(WaitFor([&] { return Cell(live, 13, StructuresTab::kLiveValue) != "mark"; }));
    EXPECT_EQ(bar->value(), position);
    EXPECT_EQ(FirstSelectedRow(live), 13);
    EXPECT_EQ(live->item(13, StructuresTab::kLiveValue), watched);
    EXPECT_EQ(Cell(live, 13, StructuresTab::kLiveName), "Solltemperatur");
  }
  t.Click(kIdStructPollStop);
}

// An export whose file cannot be written says so instead of reporting success; a cancelled
// dialog writes nothing and says nothing.
TEST(StructuresPoll, AFailedExportShowsAnErrorAndACancelledOneNothing) {
  TestWindow t;
  ShowStructures(t);
  struct Case {
    int command;
    QString error;
  } cases[] = {{kIdCsvExport, "CSV export failed."}, {kIdJsonExport, "JSON export failed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    t.prompt.calls.clear();
    t.prompt.paths = {QString::fromStdString((t.dir / "missing" / "out").string())};
    t.Click(c.command);
    ASSERT_EQ(t.prompt.calls.size(), 2u);
    EXPECT_EQ(t.prompt.calls[1].text, c.error);
    EXPECT_EQ(t.prompt.calls[1].icon, Prompt::Icon::Error);

    t.prompt.calls.clear();
    t.Click(c.command);  // no path scripted: the user cancels
    EXPECT_EQ(t.prompt.calls.size(), 1u);
  }
}

}  // namespace

namespace {

// At 200 ms the frames of every cycle go to the trace, and the protocol log gets the changes
// only: the detail that cannot be read says so once, not once per cycle.
TEST(StructuresPoll, TheProtocolLogTakesChangesNotFrames) {
  LibmodbusTcpServer device(DemoRegisters);
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  DemoAt(t, tab, device.port());
  t.prompt.dialogs.push_back(FillDetailAndOk([](DetailDialog& d) {
    d.nameEdit->setText("Jenseits");
    d.addressEdit->setText("5000");
  }));
  t.Click(kIdDetailNew);
  tab.intervalEdit->setText("200");
  const size_t framesBefore = t.context.traceLog.Snapshot().size();
  t.Click(kIdStructPollStart);
  ASSERT_TRUE(WaitFor([&] { return LiveRows(tab.liveValues) == kLiveRows; }));
  WaitFor([] { return false; }, 1200);  // about six cycles
  t.Click(kIdStructPollStop);
  const QStringList poll = t.LogLines().filter(QRegularExpression("^\\[Poll\\] "));
  EXPECT_TRUE(poll.filter(QRegularExpression("^\\[Poll\\] (TX|RX): ")).isEmpty())
      << poll.join('\n').toStdString();
  EXPECT_EQ(poll.filter("Jenseits: read failed").size(), 1) << poll.join('\n').toStdString();
  EXPECT_LE(poll.size(), 8) << poll.join('\n').toStdString();
  EXPECT_GT(t.context.traceLog.Snapshot().size(), framesBefore + 20);
}

// The panel and structure polls on one serial port, through the window: Conn. takes the serial
// structure's line into the panel and connects it; Start then polls over the panel's connection
// (one link, nobody told "port in use") while hand reads go on; a second structure on the port
// at another baud rate is told that the panel's line holds. Once the panel disconnects, the
// polls go on over the link's own connection.
TEST(StructuresPoll, ThePanelAndStructurePollsShareASerialPort) {
  SocatPair line;
  ASSERT_TRUE(line.ok());
  LibmodbusRtuServer device(line.b, 4, [](modbus_mapping_t* m) {
    m->tab_registers[0] = 99;
    m->tab_registers[1] = 98;
  });
  ASSERT_TRUE(device.ok());
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  const auto structure = [&](const char* name, uint32_t baud, char parity, uint16_t address) {
    Modbus::ModbusStructure s;
    s.name = name;
    s.serialPort = line.a;
    s.baudRate = baud;
    s.parity = parity;
    s.unitId = 4;
    Modbus::ModbusDetail d;
    d.name = "Value";
    d.registerAddress = address;
    s.details = {d};
    t.context.structures.AddStructure(s);
    return s.id;
  };
  const int32_t drive = structure("Drive", 19200, 'E', 0);
  const int32_t second = structure("Drive 2", 38400, 'N', 1);
  std::atomic<int> ownCycles{0};
  std::atomic<bool> handedBack{false};
  auto deliver = t.context.structurePoll.resultsCallback;
  t.context.structurePoll.resultsCallback =
      [&, deliver](int32_t id, std::vector<Modbus::PollingResult> results) {
        if (id == drive && handedBack && results.at(0).ok) ++ownCycles;
        deliver(id, std::move(results));
      };
  tab.RefreshStructureList();
  tab.structureList->selectRow(0);
  tab.intervalEdit->setText("100");

  t.Click(kIdStructureConnect);
  ConnectionPanel& panel = t.window->panel();
  EXPECT_TRUE(panel.rtuButton->isChecked());
  EXPECT_EQ(panel.serialPortBox->currentText().toStdString(), line.a);
  EXPECT_EQ(panel.baudBox->currentText(), "19200");
  EXPECT_EQ(panel.slaveIdEdit->text(), "4");
  ASSERT_EQ(panel.statusLabel->text(), "RTU Master - Connected");
  const ConnectionSettings used = t.context.panelConnection.LastSettings();
  EXPECT_EQ(used.baudRate, 19200u);
  EXPECT_EQ(used.parity, 'E');

  t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  t.Click(kIdStructPollStart);
  ASSERT_TRUE(WaitFor([&] { return Cell(tab.liveValues, 0, StructuresTab::kLiveValue) == "99"; }));
  ASSERT_EQ(t.context.pollLinks.Links().size(), 1u);
  EXPECT_TRUE(t.context.pollLinks.Links().front()->UsesOtherConnection());
  EXPECT_TRUE(t.prompt.calls.empty());
  RegisterTab& registers = t.window->registerTab();
  registers.readStartEdit->setText("1");
  registers.countEdit->setText("1");
  for (int i = 0; i < 3; ++i) {
    registers.regEdits[0]->clear();
    t.Click(kIdRead);
    EXPECT_EQ(registers.regEdits[0]->text(), "98");
  }

  tab.structureList->selectRow(1);
  t.Click(kIdStructPollStart);
  ASSERT_TRUE(t.WaitForRequests());
  ASSERT_EQ(t.prompt.calls.size(), 1u);
  EXPECT_EQ(t.prompt.calls[0].title, "Notice");
  EXPECT_EQ(t.prompt.calls[0].text.toStdString(),
            "Structure \"Drive 2\" shares " + line.a +
                " with the connection panel and is polled with its settings: line 19200 8E1 "
                "instead of 38400 8N1.");
  ASSERT_TRUE(WaitFor([&] { return Cell(tab.liveValues, 1, StructuresTab::kLiveValue) == "98"; }));
  ASSERT_EQ(t.context.pollLinks.Links().size(), 1u);
  EXPECT_EQ(t.context.pollLinks.Links().front()->JobCount(), 2u);

  t.Click(kIdConnect);
  ASSERT_FALSE(panel.connected());
  EXPECT_FALSE(t.context.pollLinks.Links().front()->UsesOtherConnection());
  handedBack = true;
  ASSERT_TRUE(WaitFor([&] { return ownCycles >= 3; }));
  EXPECT_TRUE(t.context.structurePoll.IsPolling(second));
  t.Click(kIdStructPollStop);  // the selected one
  t.Click(kIdStructPollStop);  // then all
  EXPECT_TRUE(t.context.pollLinks.Links().empty());
  EXPECT_TRUE(t.LogLines().filter("port in use").isEmpty())
      << t.LogLines().join('\n').toStdString();
}

}  // namespace
