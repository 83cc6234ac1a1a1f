// SPDX-License-Identifier: GPL-3.0-or-later
// The Structures tab on the offscreen platform: the lists, the edit group, the structure and
// detail commands and the structure file they rewrite.
#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "model/structure_file.hpp"
#include "structures_test_support.hpp"
#include "support/libmodbus_server.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"

namespace {

using Modbus::ModbusStructure;

// Puts raw text into the four fields only. The description, the RTU-over-TCP box and the TLS box
// keep what they had, so a test that depends on them sets them itself. Nothing is checked here,
// which lets a test pass a port such as "abc".
void Fill(StructuresTab& tab, const char* name, const char* ip, const char* port,
          const char* unit) {
  tab.nameEdit->setText(name);
  tab.ipEdit->setText(ip);
  tab.portEdit->setText(port);
  tab.unitIdEdit->setText(unit);
}

// What the file holds, read back by the program's own reader.
std::vector<ModbusStructure> Saved(const TestWindow& t) {
  // The file is read anew on each call, so the result shows the latest save and not the list in
  // memory.
  return ParseStructures(FileText(t.context.structures.filePath()));
}

// Top row of the first selected range, or -1 when no row is selected. This is the table's
// highlight, which can differ from the store's SelectedStructureId.
int SelectedRow(const QTableWidget* list) {
  const auto ranges = list->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

TEST(StructuresTab, StartsWithoutFileEmptyWithDefaultsAndNewDetailExplainsItself) {
  struct Case {
    bool english;
    QString notice, title;
  } cases[] = {
      {true, "Please select a structure first.", "Notice"},
      {false, "Bitte zuerst eine Struktur auswählen.", "Hinweis"},
  };
  // Each language gets a window of its own, so the defaults are checked on a fresh tab both times.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english ? "English" : "German");
    TestWindow t(c.english);
    StructuresTab& tab = ShowStructures(t);
    EXPECT_EQ(tab.structureList->rowCount(), 0);
    EXPECT_EQ(tab.detailList->rowCount(), 0);
    EXPECT_EQ(tab.nameEdit->text(), "");
    EXPECT_EQ(tab.ipEdit->text(), "192.168.1.1");
    EXPECT_EQ(tab.portEdit->text(), "502");
    EXPECT_EQ(tab.unitIdEdit->text(), "1");
    EXPECT_EQ(tab.descriptionEdit->text(), "");
    EXPECT_FALSE(tab.rtuOverTcpBox->isChecked());
    EXPECT_EQ(tab.intervalEdit->text(), "1000");
    EXPECT_TRUE(tab.startButton->isEnabled());
    EXPECT_FALSE(tab.stopButton->isEnabled());

    // With no structure selected the command must stop at a notice. The kind "message" below tells
    // it apart from the detail dialog, which would be recorded as "dialog".
    t.Click(kIdDetailNew);
    ASSERT_EQ(t.prompt.calls.size(), 1u);
    EXPECT_EQ(t.prompt.calls[0].kind, "message");
    EXPECT_EQ(t.prompt.calls[0].text, c.notice);
    EXPECT_EQ(t.prompt.calls[0].title, c.title);
    EXPECT_EQ(t.prompt.calls[0].icon, Prompt::Icon::None);
    // Neither opening the tab nor the refused command may create the structure file.
    EXPECT_FALSE(std::filesystem::exists(t.context.structures.filePath()));
  }
}

// Walks one window through adding, editing and cancelling. The steps build on each other: the ids,
// row positions and detail counts expected later come from the saves before them.
TEST(StructuresTab, NewSaveEditCancelSaveKeepIdsAndRewriteTheFile) {
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  StructureStore& store = t.context.structures;

  // Unit 300 does not fit into eight bits and is stored as its low byte: 300 - 256 = 44. The list
  // cell and the store below both show 44.
  Fill(tab, "Pumpe", "10.0.0.5", "1502", "300");
  tab.descriptionEdit->setText("Keller");
  tab.rtuOverTcpBox->setChecked(true);
  t.Click(kIdStructureSave);
  ASSERT_EQ(tab.structureList->rowCount(), 1);
  EXPECT_EQ(RowCells(tab.structureList, 0), (QStringList{"Pumpe", "10.0.0.5:1502", "44", "0", ""}));
  EXPECT_EQ(store.structures()[0].id, 1);
  EXPECT_EQ(store.structures()[0].unitId, 44);
  EXPECT_TRUE(store.structures()[0].rtuOverTcp);
  // Saving makes the new structure the store's selected one without highlighting its row, so the
  // id is 1 while the table reports -1. New detail further down depends on that id.
  EXPECT_EQ(store.SelectedStructureId, 1);
  EXPECT_EQ(SelectedRow(tab.structureList), -1);
  EXPECT_EQ(tab.nameEdit->text(), "Pumpe");  // the fields keep their texts
  EXPECT_EQ(Saved(t), store.structures());

  // The texts left in the fields are saved again. Names and addresses may repeat; the id alone
  // tells the two structures apart.
  t.Click(kIdStructureSave);  // adding mode again: a second structure with the same data
  ASSERT_EQ(store.structures().size(), 2u);
  EXPECT_EQ(store.structures()[1].id, 2);
  EXPECT_EQ(store.structures()[1].name, "Pumpe");

  // A new structure's empty details list takes New detail.
  t.prompt.dialogs.push_back(
      FillDetailAndOk([](DetailDialog& d) { d.nameEdit->setText("Druck"); }));
  // No row is highlighted here. The detail goes to the second structure because its save made it
  // the store's selected one.
  t.Click(kIdDetailNew);
  ASSERT_EQ(store.structures()[1].details.size(), 1u);
  EXPECT_EQ(Column(tab.detailList, 0), QStringList{"Druck"});
  // Adding a detail must also renew the count column of the structure list: 0 for the first
  // structure, 1 for the second.
  EXPECT_EQ(Column(tab.structureList, 3), (QStringList{"0", "1"}));

  // Edit, Cancel, Save adds a structure with the field values and leaves the edited one.
  tab.structureList->selectRow(0);
  t.Click(kIdStructureEdit);
  EXPECT_TRUE(tab.editMode());
  EXPECT_EQ(tab.portEdit->text(), "1502");
  // Edit loads the stored unit 44, not the 300 that was typed.
  EXPECT_EQ(tab.unitIdEdit->text(), "44");
  EXPECT_EQ(tab.descriptionEdit->text(), "Keller");
  t.Click(kIdStructureCancel);
  EXPECT_FALSE(tab.editMode());
  tab.nameEdit->setText("Luefter");
  t.Click(kIdStructureSave);
  ASSERT_EQ(store.structures().size(), 3u);
  EXPECT_EQ(store.structures()[0].name, "Pumpe");
  EXPECT_EQ(store.structures()[2].name, "Luefter");
  EXPECT_EQ(store.structures()[2].id, 3);

  // Save in editing mode updates the structure Edit loaded, even after another row was
  // selected, and keeps its id, position and details.
  tab.structureList->selectRow(1);
  t.Click(kIdStructureEdit);
  // Selecting another row moves SelectedStructureId to 1 while the structure being edited is still
  // number 2. Save therefore has to remember what Edit loaded; going by the selection would
  // overwrite the first structure.
  tab.structureList->selectRow(0);
  EXPECT_EQ(store.SelectedStructureId, 1);
  Fill(tab, "Pumpe 2", "10.0.0.6", "503", "2");
  t.Click(kIdStructureSave);
  EXPECT_FALSE(tab.editMode());
  EXPECT_EQ(Column(tab.structureList, 0), (QStringList{"Pumpe", "Pumpe 2", "Luefter"}));
  const ModbusStructure& edited = store.structures()[1];
  EXPECT_EQ(edited.id, 2);
  EXPECT_EQ(edited.ip, "10.0.0.6");
  EXPECT_EQ(edited.port, 503);
  // The edit group has no fields for details, so an update has to carry over those the structure
  // already had.
  ASSERT_EQ(edited.details.size(), 1u);
  EXPECT_EQ(edited.details[0].name, "Druck");
  // The first structure was the selected one during the save and must be untouched.
  EXPECT_EQ(store.structures()[0].ip, "10.0.0.5");
  EXPECT_EQ(Saved(t), store.structures());
}

// The TLS box: saved into the structure and its file, shown in the list, back in the edit group.
TEST(StructuresTab, TlsBoxSavedShownAndEdited) {
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  StructureStore& store = t.context.structures;
  Fill(tab, "PLC", "10.0.0.5", "802", "1");
  tab.tlsBox->setChecked(true);
  t.Click(kIdStructureSave);
  ASSERT_EQ(store.structures().size(), 1u);
  EXPECT_TRUE(store.structures()[0].IsTls());
  EXPECT_EQ(Saved(t), store.structures());
  EXPECT_EQ(RowCells(tab.structureList, 0)[1], "10.0.0.5:802 (TLS)");
  // Cleared first, so that the checked box after Edit can only come from the stored structure.
  tab.tlsBox->setChecked(false);
  tab.structureList->selectRow(0);
  t.Click(kIdStructureEdit);
  EXPECT_TRUE(tab.tlsBox->isChecked());
}

// The ports 0 and 65536 lie just outside the range on either side, and "abc" is no number at all.
// All three must end in the same message.
TEST(StructuresTab, FailedValidationShowsItsMessageFocusesTheFieldAndStoresNothing) {
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  struct Case {
    const char *name, *ip, *port;
    QString message;
    QLineEdit* field;
  } cases[] = {
      {"", "10.0.0.1", "502", "Name must not be empty.", tab.nameEdit},
      {"A", "", "502", "IP address must not be empty.", tab.ipEdit},
      {"A", "10.0.0.1", "0", "Port must be in range 1–65535.", tab.portEdit},
      {"A", "10.0.0.1", "65536", "Port must be in range 1–65535.", tab.portEdit},
      {"A", "10.0.0.1", "abc", "Port must be in range 1–65535.", tab.portEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString() + " " + c.port);
    // One window serves all cases, so the recorded calls are cleared to count the messages of this
    // case alone.
    t.prompt.calls.clear();
    Fill(tab, c.name, c.ip, c.port, "1");
    // Moves the focus away from the field under test. Without this the second and third port cases
    // would find it still on the port field from the case before and prove nothing.
    tab.descriptionEdit->setFocus();
    t.Click(kIdStructureSave);
    ASSERT_EQ(t.prompt.calls.size(), 1u);
    EXPECT_EQ(t.prompt.calls[0].text, c.message);
    EXPECT_EQ(t.prompt.calls[0].title, "Validation Error");
    EXPECT_EQ(t.prompt.calls[0].icon, Prompt::Icon::Warning);
    EXPECT_EQ(t.window->focusWidget(), c.field);
    // Nothing is cleared from the store between cases, so a structure stored by one of them would
    // also fail those after it.
    EXPECT_TRUE(t.context.structures.structures().empty());
    EXPECT_FALSE(std::filesystem::exists(t.context.structures.filePath()));
  }
}

TEST(StructuresTab, DemoTwiceThenDeleteAStructureAndADetail) {
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  StructureStore& store = t.context.structures;
  t.Click(kIdStructureDemo);
  t.Click(kIdStructureDemo);
  ASSERT_EQ(tab.structureList->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(RowCells(tab.structureList, row),
              (QStringList{"Demo-Geraet", "127.0.0.1:1502", "1", "16", ""}));
  }
  EXPECT_EQ(store.structures()[0].id, 1);
  EXPECT_EQ(store.structures()[1].id, 2);
  EXPECT_EQ(store.structures()[0].details.back().id, 16);
  // Detail ids run on across structures: the first demo device ends at 16, so the second begins at
  // 17.
  EXPECT_EQ(store.structures()[1].details.front().id, 17);

  tab.structureList->selectRow(1);
  EXPECT_EQ(store.SelectedStructureId, 2);
  ASSERT_EQ(tab.detailList->rowCount(), 16);
  EXPECT_EQ(RowCells(tab.detailList, 2), (QStringList{"Temperatur", "FLOAT32", "100",
                                                      "FC 3 (0x03) Read Holding Registers", "°C"}));
  EXPECT_EQ(RowCells(tab.detailList, 12), (QStringList{"Steuerregister", "UINT16", "200",
                                                       "FC 6 (0x06) Write Single Register", ""}));

  // Deleting a detail asks first; No keeps it.
  tab.detailList->selectRow(0);
  // The answer is scripted before the click, because the question is asked while the command runs.
  t.prompt.answers = {Prompt::Answer::No};
  t.Click(kIdDetailDelete);
  EXPECT_EQ(tab.detailList->rowCount(), 16);
  EXPECT_EQ(t.prompt.calls.back().text, "Delete detail?");
  EXPECT_EQ(t.prompt.calls.back().title, "Confirm");
  EXPECT_EQ(t.prompt.calls.back().icon, Prompt::Icon::Question);
  t.prompt.answers = {Prompt::Answer::Yes};
  t.Click(kIdDetailDelete);
  EXPECT_EQ(tab.detailList->rowCount(), 15);
  // The first row was deleted, so the detail after it moves up.
  EXPECT_EQ(tab.detailList->item(0, 0)->text(), "Digital Input 1");
  // The detail came from the second structure. Its count drops to 15 and the first one's stays at
  // 16.
  EXPECT_EQ(Column(tab.structureList, 3), (QStringList{"16", "15"}));
  // Renewing the counts must not lose the highlighted structure row.
  EXPECT_EQ(SelectedRow(tab.structureList), 1);
  EXPECT_EQ(Saved(t), store.structures());

  // Del without a selected detail row does nothing.
  const size_t calls = t.prompt.calls.size();
  t.Click(kIdDetailDelete);
  EXPECT_EQ(t.prompt.calls.size(), calls);

  tab.structureList->selectRow(0);
  t.prompt.answers = {Prompt::Answer::Yes};
  t.Click(kIdStructureDelete);
  EXPECT_EQ(t.prompt.calls.back().text, "Delete structure?");
  ASSERT_EQ(tab.structureList->rowCount(), 1);
  EXPECT_EQ(SelectedRow(tab.structureList), -1);
  EXPECT_EQ(tab.detailList->rowCount(), 0);
  ASSERT_EQ(Saved(t).size(), 1u);
  // The remaining structure moves to the front of the file but keeps its id 2; ids are not
  // renumbered.
  EXPECT_EQ(Saved(t)[0].id, 2);

  // The deleted structure stays selected: its New detail opens the dialog, OK stores nothing
  // and uses no id, and the file is written unchanged.
  const int32_t nextDetail = store.nextDetailId();
  t.prompt.dialogs.push_back(FillDetailAndOk([](DetailDialog& d) { d.nameEdit->setText("X"); }));
  t.Click(kIdDetailNew);
  EXPECT_EQ(t.prompt.calls.back().kind, "dialog");
  EXPECT_EQ(store.nextDetailId(), nextDetail);
  EXPECT_EQ(Saved(t), store.structures());
}

TEST(StructuresTab, DemoReloadsAfterARestartWithTheSameIdsAndValues) {
  TestWindow t;
  t.Click(kIdStructureDemo);
  t.Click(kIdStructureDemo);
  const std::vector<ModbusStructure> before = t.context.structures.structures();

  // A second context on the same file stands in for the restarted program. It shares no memory
  // with the first, so equal structures must have come through the file.
  AppContext again(t.context.structures.filePath());
  ScriptedPrompt prompt;
  MainWindow window(again, prompt);
  EXPECT_EQ(again.structures.structures(), before);
  // The new window fills its list on construction, with no refresh from the test.
  EXPECT_EQ(Column(window.structuresTab().structureList, 3), (QStringList{"16", "16"}));
  const std::string text = FileText(again.structures.filePath());
  // The comma in each pattern ends the number, so a scale written with extra digits, such as
  // 0.10000000149, would not match.
  for (const char* written :
       {"\"scale\": 0.1,", "\"scale\": 0.01,", "\"scale\": 0.001,", "\"offset\": -50,"}) {
    EXPECT_NE(text.find(written), std::string::npos) << written;
  }
}

TEST(StructuresTab, DetailCellsForCodesAndTypesOutsideTheTables) {
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  t.Click(kIdStructureDemo);
  StructureStore& store = t.context.structures;
  Modbus::ModbusDetail d;
  d.name = "rw";
  d.functionCode = 23;
  // The detail goes straight into the store, past the tab, so the list shows it only after the
  // RefreshDetailList call below.
  store.AddDetail(1, d);
  d.name = "odd";
  d.functionCode = 99;
  d.dataType = static_cast<Modbus::DataType>(42);
  store.AddDetail(1, d);
  tab.RefreshDetailList(1);
  ASSERT_EQ(tab.detailList->rowCount(), 18);
  EXPECT_EQ(RowCells(tab.detailList, 16),
            (QStringList{"rw", "UINT16", "0", "FC 23 (0x17) Read/Write Multiple Registers", ""}));
  // Values without a table entry get placeholder texts: "?" for the type and "Unknown FC" for the
  // code.
  EXPECT_EQ(RowCells(tab.detailList, 17), (QStringList{"odd", "?", "0", "Unknown FC", ""}));
  // Demo rebuilds the structure list; the selected structure's details stay in view.
  store.SelectedStructureId = 1;
  t.Click(kIdStructureDemo);
  EXPECT_EQ(tab.structureList->rowCount(), 2);
  // 16 demo details plus the two added ones. The new demo device would show 16, so 18 proves that
  // structure 1 is still in view.
  EXPECT_EQ(tab.detailList->rowCount(), 18);
  tab.RefreshStructureList();  // as after an import: no details shown
  EXPECT_EQ(tab.detailList->rowCount(), 0);
  // Fills the list again, so that the empty list after the unknown id 77 is the work of that call.
  tab.RefreshDetailList(1);
  tab.RefreshDetailList(77);  // no such structure
  EXPECT_EQ(tab.detailList->rowCount(), 0);
}

// The structure file's folder is missing: every failing save says so once, with the reason,
// and the list in memory stays.
TEST(StructuresTab, AStructureFileThatCannotBeWrittenIsReportedOncePerSave) {
  // Context, prompt and window are built by hand because the test chooses the file path. The
  // window is declared last and so destroyed first, before the context and prompt it was given.
  English english;
  TempDir dir;
  // A file where the folder should be: the folder cannot be made, the save fails.
  std::ofstream(dir / "missing") << "in the way";
  AppContext context(dir / "missing" / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  StructuresTab& tab = window.structuresTab();

  window.OnCommand(kIdStructureDemo);
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_TRUE(prompt.calls[0].text.startsWith("The structure file could not be saved.\n"));
  // Only the fixed opening and the path are compared, since the wording of the reason can differ
  // between systems.
  EXPECT_TRUE(prompt.calls[0].text.contains("missing/modbus_structures.json"));
  EXPECT_EQ(prompt.calls[0].title, "Error");
  EXPECT_EQ(prompt.calls[0].icon, Prompt::Icon::Error);
  EXPECT_EQ(tab.structureList->rowCount(), 1);

  Fill(tab, "B", "10.0.0.1", "502", "1");
  window.OnCommand(kIdStructureSave);
  // The calls are not cleared in between, so 2 means exactly one message for this second save.
  EXPECT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(tab.structureList->rowCount(), 2);
  EXPECT_EQ(context.structures.structures().size(), 2u);
}

TEST(StructuresTab, ConnTakesTheStructureIntoThePanelAndTogglesTheConnection) {
  LibmodbusTcpServer device;
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
  ConnectionPanel& panel = t.window->panel();
  // Starts from RTU, so that the checked TCP button later shows that Conn. switched the mode.
  t.Click(kIdRtu);
  Fill(tab, "Device", "127.0.0.1", std::to_string(device.port()).c_str(), "7");
  t.Click(kIdStructureSave);

  t.Click(kIdStructureConnect);  // no row selected: nothing happens
  // The save made the structure the store's selected one but highlighted no row. Conn. goes by the
  // row, so nothing may connect.
  EXPECT_FALSE(panel.connected());
  EXPECT_EQ(t.window->tabs().currentIndex(), MainWindow::kStructuresPage);

  tab.structureList->selectRow(0);
  t.Click(kIdStructureConnect);
  EXPECT_EQ(panel.ipEdit->text(), "127.0.0.1");
  EXPECT_EQ(panel.portEdit->text(), QString::number(device.port()));
  EXPECT_EQ(panel.slaveIdEdit->text(), "7");
  EXPECT_TRUE(panel.tcpButton->isChecked());
  EXPECT_TRUE(panel.masterButton->isChecked());
  EXPECT_EQ(t.window->tabs().currentIndex(), MainWindow::kRegisterPage);
  EXPECT_TRUE(panel.connected());
  // The panel's display and the connection behind it are checked separately, because they must
  // agree.
  EXPECT_TRUE(t.context.panelConnection.IsConnected());

  // The same command with the panel connected disconnects it.
  t.Click(kIdStructureConnect);
  EXPECT_FALSE(panel.connected());
  EXPECT_FALSE(t.context.panelConnection.IsConnected());
}

}  // namespace
