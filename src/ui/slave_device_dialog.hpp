// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/slave_device.hpp"

class Prompt;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTableWidget;
class QTabWidget;
class RecordTableModel;
class RegisterBank;

// Ids of the device dialog's controls; its buttons carry theirs like the window's.
enum SlaveDeviceDialogId : int {
  kIdDeviceObjects = 2101,
  kIdDeviceObjectAdd = 2102,
  kIdDeviceObjectRemove = 2103,
  kIdDeviceServerId = 2104,
  kIdDeviceRunIndicator = 2105,
  kIdDeviceAdditionalData = 2106,
  kIdDeviceExceptionStatus = 2107,
  kIdDeviceSerialOverTcp = 2108,
  kIdDeviceFiles = 2109,
  kIdDeviceFileNumber = 2110,
  kIdDeviceFileAdd = 2111,
  kIdDeviceFileRemove = 2112,
  kIdDeviceFileImport = 2113,
  kIdDeviceRecordCount = 2114,
  kIdDeviceRecords = 2115,
  kIdDeviceOk = 2116,
  kIdDeviceCancel = 2117,
};

// What a simulated unit tells about itself: its identification objects, server id, run
// indicator, additional data and exception status, whether the serial-line codes are answered
// over TCP, and its files of records. It edits a copy; OK with every field valid keeps the
// copy, and Apply writes it into the unit's device. Counters and the event log are not shown
// and stay as they are.
class SlaveDeviceDialog : public QDialog {
 public:
  SlaveDeviceDialog(const SlaveDevice& device, uint8_t unit, Prompt& prompt,
                    QWidget* parent = nullptr);
  ~SlaveDeviceDialog() override;

  void OnCommand(int id);
  // The set-up as accepted into the device. Files the dialog did not touch keep what the
  // device holds by then (a master may have written them meanwhile).
  void Apply(SlaveDevice& device) const;
  const SlaveDevice& edited() const { return working_; }

  QTabWidget* const pages;
  QTableWidget* const objectTable;  // id, object, value
  QPushButton* const objectAdd;
  QPushButton* const objectRemove;
  QLineEdit* const serverIdEdit;
  QCheckBox* const runIndicatorBox;
  QLineEdit* const additionalDataEdit;
  QLineEdit* const exceptionStatusEdit;
  QCheckBox* const serialOverTcpBox;
  QListWidget* const fileList;
  QLineEdit* const fileNumberEdit;
  QPushButton* const fileAdd;
  QPushButton* const fileRemove;
  QPushButton* const fileImport;
  QLineEdit* const recordCountEdit;  // 1..10000; taken when the edit is finished
  QTableView* const recordTable;
  QLabel* const errorLabel;
  QPushButton* const okButton;
  QPushButton* const cancelButton;

 private:
  QWidget* BuildObjectsPage();
  QWidget* BuildServerPage();
  QWidget* BuildFilesPage();
  void AddObjectRow(int id, const QString& value);
  void AddFile();
  void RemoveFile();
  void ImportRecords();
  void ShowFiles(int select);
  void ShowRecords();
  void ResizeFile();
  // The selected file's number, 0 when none is.
  uint16_t SelectedFile() const;
  // Reads every field back into the copy; false after saying in errorLabel what is wrong.
  bool ReadFields();
  void Fail(QWidget* page, QWidget* field, const QString& text);

  Prompt& prompt_;
  SlaveDevice working_;
  std::set<uint16_t> changedFiles_;  // added, edited or imported
  std::set<uint16_t> removedFiles_;
  RecordTableModel* records_;
};

// Opens the dialog for one unit's device and, on OK, writes it there; true then.
bool EditSlaveDevice(RegisterBank& bank, uint8_t unit, Prompt& prompt, QWidget* parent);
