// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <vector>

#include "engine/function_code.hpp"
#include "model/modbus_structure.hpp"

class Prompt;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QPushButton;

// Ids of the detail dialog's controls; the buttons carry theirs like the window's.
enum DetailDialogId : int {
  kIdDetailName = 2001,
  kIdDetailDataType = 2002,
  kIdDetailArraySize = 2003,
  kIdDetailFunctionCode = 2004,
  kIdDetailAddress = 2005,
  kIdDetailByteOrder = 2006,
  kIdDetailScale = 2007,
  kIdDetailOffset = 2008,
  kIdDetailUnit = 2009,
  kIdDetailOk = 2010,
  kIdDetailCancel = 2011,
  kIdDetailWarnLow = 2012,
  kIdDetailWarnHigh = 2013,
  kIdDetailAlarmLow = 2014,
  kIdDetailAlarmHigh = 2015,
  kIdDetailAlarmOnChange = 2016,
  kIdDetailWidgetType = 2017,
  kIdDetailDecimals = 2018,
  kIdDetailMqttWritable = 2019,
};

// "ModbusDetailDlg": edits every field of one detail but its id. It is filled
// from a working copy and, on OK with a name, reads the fields back into it; storing the copy
// is the opener's work. The function codes offered and the fields shown follow the data type.
class DetailDialog : public QDialog {
 public:
  // isEdit picks the caption; a new detail passes a default-constructed one.
  DetailDialog(const Modbus::ModbusDetail& detail, bool isEdit, Prompt& prompt,
               QWidget* parent = nullptr);

  // OK with a name: the fields as read back. Otherwise the detail it was opened with.
  const Modbus::ModbusDetail& detail() const { return working_; }
  bool accepted() const { return result() == QDialog::Accepted; }

  // Commands 2010 (OK) and 2011 (Cancel).
  void OnCommand(int id);
  // Refills the function codes for the chosen data type and shows or hides its fields.
  void UpdateForDataType();

  QLineEdit* const nameEdit;
  QComboBox* const dataTypeBox;
  QLineEdit* const arraySizeEdit;
  QComboBox* const functionCodeBox;
  QLineEdit* const addressEdit;
  QComboBox* const byteOrderBox;
  QLineEdit* const scaleEdit;
  QLineEdit* const offsetEdit;
  QLineEdit* const unitEdit;
  QSpinBox* const decimalsBox;     // the window's decimals of the value
  QComboBox* const widgetTypeBox;  // AUTO ... CHART; the index is the value
  QLineEdit* const warnLowEdit;
  QLineEdit* const warnHighEdit;
  QLineEdit* const alarmLowEdit;
  QLineEdit* const alarmHighEdit;
  QCheckBox* const alarmOnChangeBox;
  QCheckBox* const mqttWritableBox;
  QPushButton* const okButton;
  QPushButton* const cancelButton;

 private:
  void BuildLayout();
  void ReadFields();
  int SelectedFunctionCode() const;

  Prompt& prompt_;
  Modbus::ModbusDetail working_;
  // What the data type shows or hides, each field with its label.
  std::vector<QWidget*> arrayWidgets_;
  std::vector<QWidget*> byteOrderWidgets_;
  std::vector<QWidget*> valueWidgets_;
};

// The function codes a detail may be given, in list order; 1, 2, 5 and 15 are bit codes.
const std::vector<Modbus::FunctionCode>& DetailFunctionCodes();
bool IsBitFunctionCode(int code);
