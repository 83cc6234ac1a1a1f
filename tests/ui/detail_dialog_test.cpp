// SPDX-License-Identifier: GPL-3.0-or-later
// The detail dialog: the function codes and fields by data type, the number formats shown and
// read back, and, through the Structures tab, the store update and file save after OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "model/structure_file.hpp"
#include "structures_test_support.hpp"
#include "ui/command_ids.hpp"

namespace {

using Modbus::DataType;
using Modbus::ModbusDetail;

// The name is left at its default, so a test that accepts a dialog opened on this detail has to
// type one first, since OK refuses an empty name.
ModbusDetail Detail(DataType type, uint8_t code, int32_t arraySize = 1) {
  ModbusDetail d;
  d.dataType = type;
  d.functionCode = code;
  d.arraySize = arraySize;
  return d;
}

// Reads the item data, not the visible text, so the comparison covers the codes and their order
// and is independent of the wording or language.
QList<int> Codes(const QComboBox* box) {
  QList<int> codes;
  for (int i = 0; i < box->count(); ++i) codes << box->itemData(i).toInt();
  return codes;
}

// Hidden or shown as the field it labels; the dialog itself is never shown here.
bool Shown(const DetailDialog& dialog, const QWidget* field) {
  // A label belongs to a field when it is the field's buddy; a field without such a label passes
  // through the loop unchecked. isHidden is used because isVisible is false for every child of a
  // dialog that was never shown.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->buddy() == field) {
      EXPECT_EQ(label->isHidden(), field->isHidden());
    }
  }
  return !field->isHidden();
}

TEST(DetailDialog, FunctionCodesAndFieldsFollowTheDataType) {
  English english;
  ScriptedPrompt prompt;
  const QList<int> all = {1, 2, 3, 4, 5, 6, 15, 16};
  const QList<int> registers = {3, 4, 6, 16};
  struct Case {
    const char* name;
    ModbusDetail detail;
    int choose;  // data type chosen after opening, -1 for none
    QList<int> codes;
    // Choosing BOOLEAN selects code 1 even if the old code is in its list, as with FC06. Between
    // register types the code is kept, so FC04 stays 4. A code the register list lacks falls back
    // to 3, both after a change of type and when it comes from the file.
    int selected;
    // The last flag covers scale, offset, unit, the four limits and the decimals together; it is
    // false for BOOLEAN, STRING and RAW.
    bool array, byteOrder, values;
  } cases[] = {
      {"new detail", ModbusDetail{}, -1, registers, 3, true, true, true},
      {"BOOLEAN chosen", ModbusDetail{}, 0, all, 1, false, false, false},
      {"BOOLEAN with FC02 from the file", Detail(DataType::BOOLEAN, 2, 5), -1, all, 2, false, false,
       false},
      {"BOOLEAN, then INT16", Detail(DataType::BOOLEAN, 1), 2, registers, 3, true, true, true},
      {"INT16 with FC06, then BOOLEAN", Detail(DataType::INT16, 6), 0, all, 1, false, false, false},
      {"UINT32 FC04, then FLOAT32", Detail(DataType::UINT32, 4), 8, registers, 4, true, true, true},
      {"UINT32 FC04, then STRING", Detail(DataType::UINT32, 4), 10, registers, 4, true, true,
       false},
      {"RAW", Detail(DataType::RAW, 3, 4), -1, registers, 3, true, true, false},
      {"UINT16 with FC01 from the file", Detail(DataType::UINT16, 1), -1, registers, 3, true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetailDialog dialog(c.detail, true, prompt);
    // The change goes through the combo box after construction, so these cases test the reaction
    // to a new type, while those with -1 test what the constructor sets up.
    if (c.choose >= 0) dialog.dataTypeBox->setCurrentIndex(c.choose);
    EXPECT_EQ(Codes(dialog.functionCodeBox), c.codes);
    EXPECT_EQ(dialog.functionCodeBox->currentData().toInt(), c.selected);
    EXPECT_EQ(Shown(dialog, dialog.arraySizeEdit), c.array);
    EXPECT_EQ(Shown(dialog, dialog.byteOrderBox), c.byteOrder);
    for (const QLineEdit* e :
         {dialog.scaleEdit, dialog.offsetEdit, dialog.unitEdit, dialog.warnLowEdit,
          dialog.warnHighEdit, dialog.alarmLowEdit, dialog.alarmHighEdit}) {
      EXPECT_EQ(Shown(dialog, e), c.values);
    }
    EXPECT_EQ(Shown(dialog, dialog.decimalsBox), c.values);
    const QWidget* const always[] = {dialog.nameEdit,         dialog.dataTypeBox,
                                     dialog.functionCodeBox,  dialog.addressEdit,
                                     dialog.alarmOnChangeBox, dialog.okButton,
                                     dialog.cancelButton,     dialog.mqttWritableBox};
    for (const QWidget* w : always) EXPECT_TRUE(Shown(dialog, w));
    // Hiding the array size also resets it: the BOOLEAN case opened with 5 elements must show 1
    // here and store 1 after OK.
    if (!c.array) {
      EXPECT_EQ(dialog.arraySizeEdit->text(), "1");
    }

    dialog.nameEdit->setText("n");
    dialog.okButton->click();
    ASSERT_TRUE(dialog.accepted());
    // A code that does not suit the type is replaced in the result as well as on screen: UINT16
    // opened with FC01 comes back with 3.
    EXPECT_EQ(dialog.detail().functionCode, c.selected);
    if (!c.array) {
      EXPECT_EQ(dialog.detail().arraySize, 1);
    }
  }
}

TEST(DetailDialog, ShowsNumbersInTheirFormatsAndReadsThemBack) {
  English english;
  ScriptedPrompt prompt;
  ModbusDetail shown;
  shown.scale = 0.1;
  shown.offset = -50;
  shown.warnHigh = 90;
  shown.alarmLow = 0.5;
  // An out-of-range size is shown as stored; the correction to 1 comes only when the field is read
  // back on OK.
  shown.arraySize = -3;
  shown.registerAddress = 40001;
  {
    DetailDialog dialog(shown, true, prompt);
    // Scale and offset are shown with six fixed decimals, the limits in their shortest form, so 90
    // has no decimal point.
    EXPECT_EQ(dialog.scaleEdit->text(), "0.100000");
    EXPECT_EQ(dialog.offsetEdit->text(), "-50.000000");
    EXPECT_EQ(dialog.warnLowEdit->text(), "0");
    EXPECT_EQ(dialog.warnHighEdit->text(), "90");
    EXPECT_EQ(dialog.alarmLowEdit->text(), "0.5");
    EXPECT_EQ(dialog.arraySizeEdit->text(), "-3");
    EXPECT_EQ(dialog.addressEdit->text(), "40001");
  }

  // Each case types into one field of a fresh dialog. Reading takes the leading number and ignores
  // what follows, so " -2.5x" gives -2.5. An empty offset is 0, but a scale of 0 or without a
  // number becomes 1.
  struct Case {
    const char* name;
    QLineEdit* const DetailDialog::*field;
    const char* text;
    double ModbusDetail::*number;  // or null for the two integers below
    double expected;
  } cases[] = {
      {"scale 0", &DetailDialog::scaleEdit, "0", &ModbusDetail::scale, 1.0},
      {"scale letters", &DetailDialog::scaleEdit, "abc", &ModbusDetail::scale, 1.0},
      {"scale negative", &DetailDialog::scaleEdit, " -2.5x", &ModbusDetail::scale, -2.5},
      {"offset empty", &DetailDialog::offsetEdit, "", &ModbusDetail::offset, 0},
      {"warn high exponent", &DetailDialog::warnHighEdit, "1e3", &ModbusDetail::warnHigh, 1000},
      {"alarm low", &DetailDialog::alarmLowEdit, "-7.25", &ModbusDetail::alarmLow, -7.25},
      {"array size 0", &DetailDialog::arraySizeEdit, "0", nullptr, 1},
      {"array size 12", &DetailDialog::arraySizeEdit, "12", nullptr, 12},
      {"address 70000", &DetailDialog::addressEdit, "70000", nullptr, 4464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetailDialog dialog(ModbusDetail{}, false, prompt);
    dialog.nameEdit->setText("n");
    (dialog.*c.field)->setText(c.text);
    dialog.okButton->click();
    ASSERT_TRUE(dialog.accepted());
    const ModbusDetail& d = dialog.detail();
    // A null number pointer marks an integer case, and the field pointer then tells the address
    // from the array size. A new integer field needs its own branch, or it would be compared with
    // arraySize.
    if (c.number != nullptr) {
      EXPECT_EQ(d.*c.number, c.expected);
    } else if (c.field == &DetailDialog::addressEdit) {
      // The address keeps its low 16 bits: 70000 - 65536 = 4464.
      EXPECT_EQ(d.registerAddress, c.expected);
    } else {
      EXPECT_EQ(d.arraySize, c.expected);
    }
  }
}

// A tab with one structure (id 1) selected, holding two details.
struct TabWithDetails {
  TabWithDetails() {
    tab.nameEdit->setText("S");
    t.Click(kIdStructureSave);
    ModbusDetail a;
    // The first detail differs from the defaults in widget type and alarm flag, so the edit test
    // can tell a value that was loaded and kept from one that was reset.
    a.name = "first";
    a.widgetType = Modbus::WidgetType::LED;
    a.alarmOnChange = true;
    store().AddDetail(1, a);
    ModbusDetail b;
    b.name = "second";
    store().AddDetail(1, b);
    // Selected after both adds, so the structure already holds its two details when the row change
    // is handled.
    tab.structureList->selectRow(0);
  }
  StructureStore& store() { return t.context.structures; }
  const std::vector<ModbusDetail>& details() { return store().structures()[0].details; }

  // Must stay declared before tab: members are initialised in declaration order, and
  // ShowStructures needs the finished window.
  TestWindow t;
  StructuresTab& tab = ShowStructures(t);
};

// The window's decimals of a value: shown, kept within 0..9, read back.
TEST(DetailDialog, DecimalsAreShownAndReadBack) {
  English english;
  ScriptedPrompt prompt;
  const struct {
    int stored;
    int typed;
    int expected;
  } cases[] = {{3, 3, 3}, {3, 0, 0}, {1, 9, 9}, {5, 12, 9}, {5, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ModbusDetail d;
    d.name = "n";
    d.decimals = c.stored;
    DetailDialog dialog(d, true, prompt);
    EXPECT_EQ(dialog.decimalsBox->value(), c.stored);
    // The spin box clamps what it is given, so 12 becomes 9 and -1 becomes 0 before OK reads the
    // value.
    dialog.decimalsBox->setValue(c.typed);
    dialog.okButton->click();
    ASSERT_TRUE(dialog.accepted());
    EXPECT_EQ(dialog.detail().decimals, c.expected);
  }
}

TEST(DetailDialog, NewDetailWithDefaultsAndANameIsStoredWithTheNextId) {
  TabWithDetails s;
  // OK with an empty name is refused inside the dialog, which stays open; a second dialog
  // cannot open meanwhile.
  size_t callsInside = 0;
  // Queued before the click because the script runs while the dialog is open, inside the Click
  // call below.
  s.t.prompt.dialogs.push_back([&](QDialog& dialog) {
    auto& d = dynamic_cast<DetailDialog&>(dialog);
    // Focus is moved away from the name first; finding it on the name afterwards shows that the
    // refusal put it there.
    d.addressEdit->setFocus();
    d.okButton->click();
    EXPECT_FALSE(d.accepted());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.focusWidget(), d.nameEdit);
    // Two calls so far, the dialog itself and the warning. The nested open must leave that count
    // unchanged.
    callsInside = s.t.prompt.calls.size();
    s.tab.OpenDetailDialog(nullptr);
    EXPECT_EQ(s.t.prompt.calls.size(), callsInside);
    d.nameEdit->setText("Neu");
    d.okButton->click();
    return d.result();
  });
  s.t.Click(kIdDetailNew);
  // The counter starts at 0, so this also proves that the script ran, and it guards the indexing
  // of the calls below.
  ASSERT_EQ(callsInside, 2u);
  EXPECT_EQ(s.t.prompt.calls[0].kind, "dialog");
  EXPECT_EQ(s.t.prompt.calls[0].title, "New Detail");
  EXPECT_EQ(s.t.prompt.calls[1].text, "Name must not be empty.");
  EXPECT_EQ(s.t.prompt.calls[1].title, "Validation Error");
  EXPECT_EQ(s.t.prompt.calls[1].icon, Prompt::Icon::Warning);

  ModbusDetail expected;
  expected.id = 3;
  expected.name = "Neu";
  ASSERT_EQ(s.details().size(), 3u);
  // Compares the whole detail, so every field apart from id and name must still have its default
  // after passing through the dialog.
  EXPECT_EQ(s.details()[2], expected);
  EXPECT_EQ(Column(s.tab.detailList, 0), (QStringList{"first", "second", "Neu"}));
  EXPECT_EQ(s.tab.structureList->item(0, 3)->text(), "3");
  // Parsing the file again and comparing it with the store shows that OK saved the change to disk,
  // not just to memory.
  EXPECT_EQ(ParseStructures(FileText(s.store().filePath())), s.store().structures());
}

// The display field offers the structure file's widget names and stores the choice.
TEST(DetailDialog, WidgetTypeIsChosenAndSaved) {
  TabWithDetails s;
  s.t.prompt.dialogs.push_back(FillDetailAndOk([](DetailDialog& d) {
    QStringList names;
    for (int i = 0; i < d.widgetTypeBox->count(); ++i) names << d.widgetTypeBox->itemText(i);
    EXPECT_EQ(names, (QStringList{"AUTO", "VALUE", "LED", "GAUGE", "CHART"}));
    EXPECT_EQ(d.widgetTypeBox->currentText(), "AUTO");
    d.widgetTypeBox->setCurrentIndex(4);
  }));
  // The signal stands in for the mouse; row 1 is the second detail, which still has the default
  // AUTO.
  emit s.tab.detailList->cellDoubleClicked(1, 0);
  EXPECT_EQ(s.details()[1].widgetType, Modbus::WidgetType::CHART);
  EXPECT_EQ(ParseStructures(FileText(s.store().filePath())), s.store().structures());
}

TEST(DetailDialog, DoubleClickEditsKeepingIdWidgetTypeAndPositionAndCancelChangesNothing) {
  TabWithDetails s;
  s.t.prompt.dialogs.push_back(FillDetailAndOk([](DetailDialog& d) {
    EXPECT_EQ(d.nameEdit->text(), "first");
    EXPECT_TRUE(d.alarmOnChangeBox->isChecked());
    EXPECT_EQ(d.widgetTypeBox->currentText(), "LED");
    d.nameEdit->setText("renamed");
    // The combo box lists the types in enum order, so the enum value serves as the index.
    d.dataTypeBox->setCurrentIndex(static_cast<int>(DataType::FLOAT32));
    d.unitEdit->setText("°C");
    d.alarmOnChangeBox->setChecked(false);
    EXPECT_FALSE(d.mqttWritableBox->isChecked());
    EXPECT_EQ(d.mqttWritableBox->text(), "Writable from MQTT");
    d.mqttWritableBox->setChecked(true);
  }));
  emit s.tab.detailList->cellDoubleClicked(0, 1);
  // The dialog is the last recorded call, so no message followed the accepted edit.
  EXPECT_EQ(s.t.prompt.calls.back().title, "Edit Detail");
  ASSERT_EQ(s.details().size(), 2u);
  const ModbusDetail& edited = s.details()[0];
  EXPECT_EQ(edited.id, 1);
  // The script never touches the widget type, so LED must survive the edit, as must the id.
  EXPECT_EQ(edited.widgetType, Modbus::WidgetType::LED);
  EXPECT_EQ(edited.name, "renamed");
  EXPECT_EQ(edited.dataType, DataType::FLOAT32);
  EXPECT_EQ(edited.unit, "°C");
  EXPECT_FALSE(edited.alarmOnChange);
  EXPECT_TRUE(edited.mqttWritable);
  EXPECT_EQ(RowCells(s.tab.detailList, 0),
            (QStringList{"renamed", "FLOAT32", "0", "FC 3 (0x03) Read Holding Registers", "°C"}));
  const std::string file = FileText(s.store().filePath());
  EXPECT_EQ(ParseStructures(file), s.store().structures());

  // A copy is needed: details() returns a reference into the store, which would only be compared
  // with itself after the cancel.
  const std::vector<ModbusDetail> before = s.details();
  s.t.prompt.dialogs.push_back([](QDialog& dialog) {
    auto& d = dynamic_cast<DetailDialog&>(dialog);
    d.nameEdit->setText("changed");
    d.addressEdit->setText("9");
    d.cancelButton->click();
    return d.result();
  });
  emit s.tab.detailList->cellDoubleClicked(1, 0);
  EXPECT_EQ(s.t.prompt.calls.back().kind, "dialog");
  EXPECT_EQ(s.details(), before);
  // The raw text is compared, not the parsed structures, so even a change of formatting after
  // Cancel would show.
  EXPECT_EQ(FileText(s.store().filePath()), file);
}

}  // namespace
