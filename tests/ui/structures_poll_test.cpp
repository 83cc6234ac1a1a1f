// Structure polling, recording and the exports from the Structures tab, against libmodbus as an
// independent Modbus TCP slave holding the demo device's registers.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "model/structure_file.hpp"
#include "structures_test_support.hpp"
#include "support/libmodbus_server.hpp"
#include "ui/command_ids.hpp"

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

const QStringList kLiveLines = {
    "Status Coil 0: ON",        "Digital Input 1: OFF",
    "Temperatur: 20.000 °C",    "Druck: 1.500 bar",
    "Drehzahl: 1500 rpm",        "Leistung: 12.345 kW",
    "Energie: 5.000 kWh",       "Spannung: 230.000 V",
    "Strom: 1.500 A",           "Frequenz: 0.000 Hz",
    "Betriebsstunden: 4242 h",    "Fehlerzaehler: -1",
    "Steuerregister: 7",        "Solltemperatur: 0.000 °C",
    "Geraetekennung: TESSIVO1", "Rohdaten Register: 0001 0002 0003 ABCD",
    "Jenseits: [Fehler]",  // beyond the slave's registers: an exception answer
};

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
  EXPECT_EQ(tab.recordButton->text(), "Stop");
  t.Click(kIdStructPollStart);
  EXPECT_EQ(t.prompt.calls.size(), 1u);  // only the detail dialog
  EXPECT_EQ(tab.liveValues->toPlainText(), "Polling started...\n");
  EXPECT_FALSE(tab.startButton->isEnabled());
  EXPECT_TRUE(tab.stopButton->isEnabled());

  ASSERT_TRUE(WaitFor([&] { return Lines(tab.liveValues->toPlainText()) == kLiveLines; }))
      << tab.liveValues->toPlainText().toStdString();
  // Two full cycles recorded: the sixteen successful reads of each.
  ASSERT_TRUE(WaitFor([&] { return t.context.recording.Snapshot().size() >= 32; }));
  t.Click(kIdRecord);
  EXPECT_EQ(tab.recordButton->text(), "Record");
  t.Click(kIdStructPollStop);
  EXPECT_TRUE(tab.startButton->isEnabled());
  EXPECT_FALSE(tab.stopButton->isEnabled());
  EXPECT_FALSE(t.context.pollingConnection.IsConnected());
  EXPECT_TRUE(t.LogLines().filter(QRegularExpression("^\\[Poll\\] ")).size() > 0);

  const std::vector<RecordedValue> records = t.context.recording.Snapshot();
  t.prompt.calls.clear();
  t.prompt.paths = {QString::fromStdString((t.dir / "werte.csv").string())};
  t.Click(kIdCsvExport);
  ASSERT_EQ(t.prompt.calls.size(), 2u);
  EXPECT_EQ(t.prompt.calls[0].kind, "save");
  ASSERT_EQ(t.prompt.calls[0].filters.size(), 1u);
  EXPECT_EQ(t.prompt.calls[0].filters[0].name, "CSV-Dateien");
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
  EXPECT_EQ(t.prompt.calls[0].filters[0].name, "JSON-Dateien");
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
  tab.liveValues->setPlainText("before");
  t.Click(kIdStructPollStart);
  ASSERT_EQ(t.prompt.calls.size(), 3u);
  EXPECT_EQ(t.prompt.calls[2].text, "Connection to structure failed.");
  EXPECT_EQ(t.prompt.calls[2].title, "Error");
  EXPECT_EQ(t.prompt.calls[2].icon, Prompt::Icon::Error);
  EXPECT_TRUE(tab.startButton->isEnabled());
  EXPECT_FALSE(tab.stopButton->isEnabled());
  EXPECT_EQ(tab.liveValues->toPlainText(), "before");
  EXPECT_FALSE(t.context.pollEngine.IsRunning());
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
