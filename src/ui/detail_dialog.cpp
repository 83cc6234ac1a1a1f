// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail_dialog.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/frames.hpp"
#include "model/structure_validation.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "ui/command_ids.hpp"
#include "ui/edit_fields.hpp"
#include "ui/prompt.hpp"
#include "ui/ui_fonts.hpp"
#include "ui/value_lists.hpp"

namespace {

using Modbus::FunctionCode;

// Shows one ModbusDetail as a form and collects the edited result in working_. The constructor
// fills the fields, BuildLayout places them and notes which belong together, and UpdateForDataType
// hides the groups that don't suit the data type and refills the function code list. OK passes
// through OnCommand to ReadFields, which writes the fields to working_ before the dialog is
// accepted. BuildLayout has to run before the first UpdateForDataType, as the groups are empty
// until then. In the data type, byte order and display lists, an entry's position is its enum
// value.
constexpr int kDefaultFunctionCode = Modbus::CodeByte(FunctionCode::ReadHoldingRegisters);

// The box is made without a parent; the dialog becomes its owner when BuildLayout installs the
// layouts.
QLineEdit* Edit(int id, const std::string& text, bool digitsOnly = false) {
  auto* edit = WithId(new QLineEdit(QString::fromStdString(text)), id);
  // Like a digits-only box: typing is limited, text set from the detail is shown as it is.
  if (digitsOnly) DigitsOnly(edit);
  return edit;
}

}  // namespace

const std::vector<FunctionCode>& DetailFunctionCodes() {
  // The order here is the order of the entries in the function code list, and the first one is
  // what UpdateForDataType falls back to.
  static const std::vector<FunctionCode> codes = {FunctionCode::ReadCoils,
                                                  FunctionCode::ReadDiscreteInputs,
                                                  FunctionCode::ReadHoldingRegisters,
                                                  FunctionCode::ReadInputRegisters,
                                                  FunctionCode::WriteSingleCoil,
                                                  FunctionCode::WriteSingleRegister,
                                                  FunctionCode::WriteMultipleCoils,
                                                  FunctionCode::WriteMultipleRegisters};
  return codes;
}

bool IsBitFunctionCode(int code) {
  // Codes that don't fit in one byte are answered with false before the cast.
  return code >= 0 && code <= 0xFF && Modbus::IsBitFunction(static_cast<FunctionCode>(code));
}

DetailDialog::DetailDialog(const Modbus::ModbusDetail& detail, bool isEdit, Prompt& prompt,
                           QWidget* parent)
    : QDialog(parent),
      nameEdit(Edit(kIdDetailName, detail.name)),
      dataTypeBox(WithId(new QComboBox, kIdDetailDataType)),
      arraySizeEdit(Edit(kIdDetailArraySize, std::to_string(detail.arraySize), true)),
      functionCodeBox(WithId(new QComboBox, kIdDetailFunctionCode)),
      addressEdit(Edit(kIdDetailAddress, std::to_string(detail.registerAddress), true)),
      byteOrderBox(WithId(new QComboBox, kIdDetailByteOrder)),
      scaleEdit(Edit(kIdDetailScale, FormatFixed(detail.scale, 6))),
      offsetEdit(Edit(kIdDetailOffset, FormatFixed(detail.offset, 6))),
      unitEdit(Edit(kIdDetailUnit, detail.unit)),
      decimalsBox(WithId(new QSpinBox, kIdDetailDecimals)),
      widgetTypeBox(WithId(new QComboBox, kIdDetailWidgetType)),
      warnLowEdit(Edit(kIdDetailWarnLow, FormatGeneral6(detail.warnLow))),
      warnHighEdit(Edit(kIdDetailWarnHigh, FormatGeneral6(detail.warnHigh))),
      alarmLowEdit(Edit(kIdDetailAlarmLow, FormatGeneral6(detail.alarmLow))),
      alarmHighEdit(Edit(kIdDetailAlarmHigh, FormatGeneral6(detail.alarmHigh))),
      alarmOnChangeBox(WithId(new QCheckBox(Tr("Alarm on value change", "Alarm bei Wertänderung")),
                              kIdDetailAlarmOnChange)),
      mqttWritableBox(WithId(new QCheckBox(Tr("Writable from MQTT", "Über MQTT beschreibbar")),
                             kIdDetailMqttWritable)),
      okButton(WithId(new QPushButton("OK"), kIdDetailOk)),
      cancelButton(WithId(new QPushButton(Tr("Cancel", "Abbrechen")), kIdDetailCancel)),
      prompt_(prompt),
      working_(detail) {
  // From here on isEdit affects only the title. Both cases work on the copy in working_, so the
  // caller's detail stays as it was.
  setObjectName("ModbusDetailDlg");
  setWindowTitle(isEdit ? Tr("Edit Detail", "Detail bearbeiten")
                        : Tr("New Detail", "Neues Detail"));
  // CustomizeWindowHint switches off the default title bar hints, so the title and the close
  // button are asked for explicitly.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  AddDataTypes(dataTypeBox);
  // Relies on the list being filled in enum order. A value beyond the list leaves it without a
  // selection, which ReadFields checks for.
  dataTypeBox->setCurrentIndex(static_cast<int>(detail.dataType));
  AddByteOrders(byteOrderBox);
  byteOrderBox->setCurrentIndex(static_cast<int>(detail.byteOrder));
  // CHART is taken as the last type and the values as running from 0 without gaps; a type added
  // after it would need this bound moved.
  for (int w = 0; w <= static_cast<int>(Modbus::WidgetType::CHART); ++w) {
    widgetTypeBox->addItem(WidgetTypeName(static_cast<Modbus::WidgetType>(w)));
  }
  // A value outside the names shows as AUTO, the name the file writes for it.
  const int widget = static_cast<int>(detail.widgetType);
  widgetTypeBox->setCurrentIndex(widget >= 0 && widget < widgetTypeBox->count() ? widget : 0);
  alarmOnChangeBox->setChecked(detail.alarmOnChange);
  mqttWritableBox->setChecked(detail.mqttWritable);
  mqttWritableBox->setToolTip(Tr("Only when MQTT writes are enabled in the settings",
                                 "Nur wenn MQTT-Schreiben in den Einstellungen aktiviert ist"));
  decimalsBox->setRange(0, Modbus::kMaxDetailDecimals);
  // The spin box limits the value to its range, so a larger stored count shows as the maximum and
  // is saved as that on OK.
  decimalsBox->setValue(detail.decimals);
  okButton->setDefault(true);

  BuildLayout();

  // Fills the function code list, which is still empty, so that the stored code can be looked up
  // below. If the list doesn't offer that code, the choice made in this call stands.
  UpdateForDataType();
  const int stored = functionCodeBox->findData(static_cast<int>(detail.functionCode));
  if (stored >= 0) functionCodeBox->setCurrentIndex(stored);

  // Connected only after the set-up, so the selections made above don't run the update before the
  // groups exist.
  connect(dataTypeBox, &QComboBox::currentIndexChanged, this, [this] { UpdateForDataType(); });
  for (QPushButton* button : {okButton, cancelButton}) {
    const int id = button->property(kCommandIdProperty).toInt();
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  }
}

// The grid has four columns, label and field twice over. A field with span 3 takes the rest of its
// row; a second pair starts at column 2. Rows that can be hidden are also gathered in
// arrayWidgets_, byteOrderWidgets_ or valueWidgets_, with label and field both listed, because
// hiding a field doesn't hide its label.
void DetailDialog::BuildLayout() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  int row = 0;
  // A label left of its field; the label is the field's buddy, so it hides and shows with it.
  const auto add = [&](const QString& text, QWidget* field, int column = 0, int span = 1) {
    auto* label = new QLabel(text);
    label->setBuddy(field);
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1, 1, span);
    return label;
  };
  add("Name: *", nameEdit, 0, 3);
  ++row;
  add(Tr("Data Type:", "Datentyp:"), dataTypeBox, 0, 3);
  ++row;
  arrayWidgets_ = {add(Tr("Array Size:", "Array-Größe:"), arraySizeEdit), arraySizeEdit};
  ++row;
  add(Tr("Function Code:", "Funktionscode:"), functionCodeBox, 0, 3);
  ++row;
  add(Tr("Reg. Address:", "Register-Adr.:"), addressEdit);
  ++row;
  byteOrderWidgets_ = {add(Tr("Byte Order:", "Byte-Reihenfolge:"), byteOrderBox, 0, 3),
                       byteOrderBox};
  ++row;
  // Starts the group of fields that only make sense for numbers. The insert calls further down
  // append to it, so this assignment has to stay first.
  valueWidgets_ = {add("Scale:", scaleEdit), scaleEdit, add("Offset:", offsetEdit, 2), offsetEdit};
  ++row;
  valueWidgets_.insert(valueWidgets_.end(),
                       {add(Tr("Unit:", "Einheit:"), unitEdit), unitEdit,
                        add(Tr("Decimals:", "Nachkommast.:"), decimalsBox, 2), decimalsBox});
  ++row;
  // In no group, so it stays visible for every data type, as do the name, function code, address
  // and the two check boxes.
  add(Tr("Display:", "Anzeige:"), widgetTypeBox, 0, 3);
  ++row;
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, row++, 0, 1, 4);
  auto* heading = new QLabel(Tr("Alarms", "Alarmierung"));
  heading->setFont(BoldFont());
  grid->addWidget(heading, row++, 0, 1, 4);
  valueWidgets_.insert(valueWidgets_.end(),
                       {add(Tr("Warn Min:", "Warn. Min:"), warnLowEdit), warnLowEdit,
                        add("Max:", warnHighEdit, 2), warnHighEdit});
  ++row;
  valueWidgets_.insert(valueWidgets_.end(), {add("Alarm Min:", alarmLowEdit), alarmLowEdit,
                                             add("Max:", alarmHighEdit, 2), alarmHighEdit});
  ++row;
  grid->addWidget(alarmOnChangeBox, row++, 0, 1, 4);
  grid->addWidget(mqttWritableBox, row++, 0, 1, 4);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(grid);
  outer->addLayout(buttons);
  // Not resizable: the dialog keeps the size its contents ask for.
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

int DetailDialog::SelectedFunctionCode() const {
  const QVariant code = functionCodeBox->currentData();
  // The data is invalid when nothing is selected, as in the first UpdateForDataType call, when the
  // list has no entries yet.
  return code.isValid() ? code.toInt() : kDefaultFunctionCode;
}

// Rebuilds the function code list for the chosen data type while keeping the selected function
// where it still fits, then shows or hides the field groups. It runs once from the constructor and
// again at each change of data type.
void DetailDialog::UpdateForDataType() {
  const bool boolean = dataTypeBox->currentIndex() == static_cast<int>(Modbus::DataType::BOOLEAN);
  // Read before clear(), after which the selection is gone and the default code would be returned
  // instead.
  const int noted = SelectedFunctionCode();
  const bool notedIsBit = IsBitFunctionCode(noted);

  functionCodeBox->clear();
  for (FunctionCode function : DetailFunctionCodes()) {
    const int code = Modbus::CodeByte(function);
    // BOOLEAN offers bit and register functions alike, the other types only register functions.
    if (boolean || !IsBitFunctionCode(code)) functionCodeBox->addItem(FunctionCodeName(code), code);
  }
  int select = 0;
  if (boolean) {
    // A bit function is kept. Coming from a register function, select stays 0, so a change from
    // UINT16 with WriteSingleRegister to BOOLEAN lands on ReadCoils.
    if (notedIsBit) select = functionCodeBox->findData(noted);
  } else {
    // The other way round, ReadCoils turns into ReadHoldingRegisters, while WriteSingleRegister
    // stays selected.
    select = functionCodeBox->findData(notedIsBit ? kDefaultFunctionCode : noted);
  }
  // findData gives -1 for a code that isn't listed; the first entry is taken then, so the list is
  // never left without a selection.
  functionCodeBox->setCurrentIndex(std::max(select, 0));

  const bool text = dataTypeBox->currentIndex() == static_cast<int>(Modbus::DataType::STRING) ||
                    dataTypeBox->currentIndex() == static_cast<int>(Modbus::DataType::RAW);
  // Hiding keeps the contents. ReadFields still reads hidden fields, and their texts are back when
  // the type changes again.
  for (QWidget* w : arrayWidgets_) w->setHidden(boolean);
  for (QWidget* w : byteOrderWidgets_) w->setHidden(boolean);
  // STRING and RAW lose the number fields but keep array size and byte order.
  for (QWidget* w : valueWidgets_) w->setHidden(boolean || text);
  // The hidden size would otherwise be saved as it was. The earlier number is overwritten, so
  // leaving BOOLEAN again starts from 1.
  if (boolean) arraySizeEdit->setText("1");
}

void DetailDialog::OnCommand(int id) {
  if (id == kIdDetailCancel) {
    // working_ has not been written at this point, as only ReadFields does that.
    reject();
    return;
  }
  if (id != kIdDetailOk) return;
  if (nameEdit->text().isEmpty()) {
    prompt_.Message(this, Tr("Name must not be empty.", "Name darf nicht leer sein."),
                    ValidationErrorTitle(), Prompt::Icon::Warning, Prompt::Buttons::Ok);
    // The dialog stays open with the other entries intact and the cursor in the field to be
    // filled.
    nameEdit->setFocus();
    return;
  }
  // Comes before accept(), which ends the dialog, so the result is complete by the time the caller
  // continues.
  ReadFields();
  accept();
}

void DetailDialog::ReadFields() {
  Modbus::ModbusDetail& d = working_;
  // A list without a selection (a value no list entry stands for) keeps the detail's own.
  if (dataTypeBox->currentIndex() >= 0) {
    d.dataType = static_cast<Modbus::DataType>(dataTypeBox->currentIndex());
  }
  d.name = nameEdit->text().toStdString();
  const int64_t size = IntegerOrZero(*arraySizeEdit);
  // Clamped in 64 bits before narrowing: 0 becomes 1, and 5000000000 becomes 2147483647 instead of
  // wrapping.
  d.arraySize =
      static_cast<int32_t>(std::clamp<int64_t>(size, 1, std::numeric_limits<int32_t>::max()));
  d.functionCode = static_cast<uint8_t>(SelectedFunctionCode());
  d.registerAddress = static_cast<uint16_t>(IntegerOrZero(*addressEdit));
  if (byteOrderBox->currentIndex() >= 0) {
    d.byteOrder = static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex());
  }
  const double scale = DoubleOrZero(*scaleEdit);
  // A scale of 0 would turn every reading into the bare offset, so it is taken as 1.
  d.scale = scale == 0 ? 1.0 : scale;
  d.offset = DoubleOrZero(*offsetEdit);
  d.warnLow = DoubleOrZero(*warnLowEdit);
  d.warnHigh = DoubleOrZero(*warnHighEdit);
  d.alarmLow = DoubleOrZero(*alarmLowEdit);
  d.alarmHigh = DoubleOrZero(*alarmHighEdit);
  d.unit = unitEdit->text().toStdString();
  d.decimals = decimalsBox->value();
  d.alarmOnChange = alarmOnChangeBox->isChecked();
  d.mqttWritable = mqttWritableBox->isChecked();
  // Needs no check for a missing selection, because the constructor puts an unknown type on entry
  // 0, which is then what OK saves.
  d.widgetType = static_cast<Modbus::WidgetType>(widgetTypeBox->currentIndex());
}
