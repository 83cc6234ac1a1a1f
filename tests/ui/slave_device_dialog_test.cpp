// SPDX-License-Identifier: GPL-3.0-or-later
// The Slave tab's device dialog: what is typed there is what a master reads from the unit, a
// wrong field keeps the dialog open, and files the dialog did not touch keep a master's writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <fstream>

#include "engine/modbus_connection.hpp"
#include "engine/register_bank.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/slave_device_dialog.hpp"
#include "ui/slave_tab.hpp"

namespace {

using Records = std::vector<uint16_t>;

void SetObject(SlaveDeviceDialog& d, int row, const QString& value) {
  d.objectTable->item(row, 2)->setText(value);
}

void AddFile(SlaveDeviceDialog& d, const QString& number) {
  d.fileNumberEdit->setText(number);
  d.fileAdd->click();
}

void SetCount(SlaveDeviceDialog& d, const QString& count) {
  d.recordCountEdit->setText(count);
  emit d.recordCountEdit->editingFinished();
}

bool SetRecord(SlaveDeviceDialog& d, int record, int column, const QString& text) {
  QAbstractItemModel& m = *d.recordTable->model();
  return m.setData(m.index(record, column), text, Qt::EditRole);
}

TEST(SlaveDeviceDialog, WhatIsTypedIsWhatAMasterReads) {
  TestWindow t;
  MainWindow& w = *t.window;
  SlaveTab& tab = w.slaveTab();
  w.show();
  w.tabs().setCurrentIndex(MainWindow::kSlavePage);
  // Set up while the slave serves unit 3 on TCP; a master then reads what was typed.
  const uint16_t port = FreePort();
  ConnectionPanel& p = w.panel();
  p.slaveButton->setChecked(true);
  p.portEdit->setText(QString::number(port));
  p.slaveIdEdit->setText("3");
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  tab.unitEdit->setText("3");
  const auto csv = t.dir / "records.csv";
  std::ofstream(csv) << "record;value\n0;1\n2;0x0003\n";
  const auto bad = t.dir / "bad.csv";
  std::ofstream(bad) << "1\n2;3\n";
  t.prompt.paths = {QString::fromStdString(bad.string()), QString::fromStdString(csv.string())};

  t.prompt.dialogs.push_back([&](QDialog& dialog) -> int {
    auto& d = dynamic_cast<SlaveDeviceDialog&>(dialog);
    EXPECT_EQ(d.windowTitle(), "Device of unit 3");
    // The built-in device: the basic objects, regular ones empty, server id 01.
    EXPECT_EQ(d.objectTable->rowCount(), 7);
    EXPECT_EQ(d.objectTable->item(0, 2)->text(), "Tessivo");
    EXPECT_EQ(d.objectTable->item(5, 1)->text(), "Model name");
    EXPECT_EQ(d.serverIdEdit->text(), "01");
    EXPECT_EQ(d.exceptionStatusEdit->text(), "00");
    EXPECT_TRUE(d.runIndicatorBox->isChecked());
    EXPECT_TRUE(d.serialOverTcpBox->isChecked());

    SetObject(d, 0, "ACME");
    SetObject(d, 1, "");  // a basic object is held even empty
    SetObject(d, 5, "Model M");
    d.objectAdd->click();
    EXPECT_EQ(d.objectTable->item(7, 0)->text(), "0x80");
    SetObject(d, 7, "extended");
    d.objectAdd->click();  // 0x81 left empty: not held
    EXPECT_EQ(d.objectTable->item(8, 0)->text(), "0x81");

    // A wrong server id keeps the dialog open on its page, with the reason.
    d.serverIdEdit->setText("2 1");
    d.okButton->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.pages->currentIndex(), 1);
    EXPECT_TRUE(d.errorLabel->text().contains("server ID")) << d.errorLabel->text().toStdString();
    d.serverIdEdit->setText("21 22");
    d.runIndicatorBox->setChecked(false);
    d.additionalDataEdit->setText("AA");
    d.exceptionStatusEdit->setText("3c");
    d.serialOverTcpBox->setChecked(false);

    AddFile(d, "0");
    EXPECT_TRUE(d.errorLabel->text().contains("1 to 65535"));
    AddFile(d, "7");
    if (d.fileList->count() != 1) return ADD_FAILURE() << "no file 7", QDialog::Rejected;
    EXPECT_EQ(d.fileList->currentItem()->text(), "File 7 (1 records)");
    SetCount(d, "0");  // refused, the file as it was
    EXPECT_TRUE(d.errorLabel->text().contains("1 to 10000"));
    EXPECT_EQ(d.recordCountEdit->text(), "1");
    SetCount(d, "4");
    EXPECT_EQ(d.recordTable->model()->rowCount(), 4);
    EXPECT_TRUE(SetRecord(d, 2, 1, "ff00"));  // the hex column, without 0x
    EXPECT_TRUE(SetRecord(d, 3, 0, "-2"));
    EXPECT_FALSE(SetRecord(d, 1, 0, "70000"));
    EXPECT_EQ(d.recordTable->model()->index(3, 1).data().toString(), "0xFFFE");

    AddFile(d, "9");
    d.fileImport->click();  // a CSV whose columns change: refused, the file as it was
    EXPECT_TRUE(d.errorLabel->text().startsWith("Line 2")) << d.errorLabel->text().toStdString();
    EXPECT_EQ(d.recordTable->model()->rowCount(), 1);
    d.fileImport->click();
    EXPECT_EQ(d.recordTable->model()->rowCount(), 3);
    EXPECT_EQ(d.fileList->count(), 2);
    d.okButton->click();
    return d.result();
  });
  t.Click(kIdSlaveDevice);
  EXPECT_TRUE(t.prompt.dialogs.empty());
  EXPECT_EQ(tab.modeHint->text(), "Device of unit 3 set.");

  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  Modbus::DeviceIdentification id;
  ASSERT_TRUE(master.ReadDeviceIdentification(3, 3, 0, id));
  EXPECT_EQ(id.objects, (std::map<uint8_t, std::string>{
                            {0, "ACME"}, {1, ""}, {2, "1.0"}, {5, "Model M"}, {0x80, "extended"}}));
  std::vector<uint8_t> serverId;
  ASSERT_TRUE(master.ReportServerId(3, serverId));
  EXPECT_EQ(serverId, (std::vector<uint8_t>{0x21, 0x22, 0x00, 0xAA}));  // run indicator OFF
  Records records;
  ASSERT_TRUE(master.ReadFileRecord(3, 7, 0, 4, records));
  EXPECT_EQ(records, (Records{0, 0, 0xFF00, 0xFFFE}));
  ASSERT_TRUE(master.ReadFileRecord(3, 9, 0, 3, records));
  EXPECT_EQ(records, (Records{1, 0, 3}));
  // FC 7 over TCP is turned off: exception 1. The status is there for a serial line.
  std::vector<uint8_t> answer;
  EXPECT_FALSE(master.RawRequest(3, {0x07}, answer));
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x87, 0x01}));
  EXPECT_EQ(t.context.panelConnection.bank(3).Device().exceptionStatus, 0x3C);
  master.Disconnect();
}

TEST(SlaveDeviceDialog, CancelChangesNothingAndUntouchedFilesKeepAMastersWrites) {
  English english;
  ScriptedPrompt prompt;
  RegisterBank bank;
  bank.WithDevice([](SlaveDevice& d) {
    d.files[1] = {1, 2};
    d.files[2] = {5};
    d.files[3] = {8, 8, 8};
    d.objects[0x80] = "first";
    d.objects[0xFF] = "last";
  });
  const SlaveDevice before = bank.Device();

  prompt.dialogs.push_back([](QDialog& dialog) {
    auto& d = dynamic_cast<SlaveDeviceDialog&>(dialog);
    SetObject(d, 0, "changed");
    d.fileRemove->click();
    d.cancelButton->click();
    return d.result();
  });
  EXPECT_FALSE(EditSlaveDevice(bank, 1, prompt, nullptr));
  EXPECT_EQ(bank.Device().objects, before.objects);
  EXPECT_EQ(bank.Device().files, before.files);

  // Opened on files 1, 2 and 3; a master writes file 1 meanwhile; the dialog edits file 2
  // and removes file 3. File 1 keeps the master's write.
  SlaveDeviceDialog dialog(bank.Device(), 1, prompt);
  bank.WithDevice([](SlaveDevice& d) { d.files[1] = {9, 9}; });
  dialog.objectAdd->click();  // the first free extended id, not one past the highest
  EXPECT_EQ(dialog.objectTable->item(dialog.objectTable->rowCount() - 1, 0)->text(), "0x81");
  ASSERT_EQ(dialog.fileList->count(), 3);
  EXPECT_EQ(dialog.fileList->currentRow(), 0);
  dialog.fileList->setCurrentRow(1);
  ASSERT_TRUE(SetRecord(dialog, 0, 0, "6"));
  SetCount(dialog, "2");  // grows with 0
  dialog.fileList->setCurrentRow(2);
  EXPECT_EQ(dialog.recordCountEdit->text(), "3");
  dialog.fileRemove->click();
  EXPECT_EQ(dialog.fileList->count(), 2);
  EXPECT_EQ(dialog.fileList->currentItem()->text(), "File 2 (2 records)");
  dialog.okButton->click();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  bank.WithDevice([&](SlaveDevice& d) { dialog.Apply(d); });
  EXPECT_EQ(bank.Device().files, (std::map<uint16_t, Records>{{1, {9, 9}}, {2, {6, 0}}}));
  EXPECT_EQ(bank.Device().objects, before.objects);  // the identity as it was
}

}  // namespace
