// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's data table, typed writes and address notations against libmodbus as an
// independent TCP slave.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include <fstream>
#include <sstream>

#include "model/interpretations.hpp"
#include "model/value_decoding.hpp"
#include "support/libmodbus_server.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/register_tab.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;

// Drives the Register tab of a complete window against a libmodbus slave, through the same fields
// and buttons a user has. A Session connects the two; the tests then check the table model, the
// status line, the log, or the trace log, whose size also proves that a refused input sent
// nothing. The enumerators are positions in the read and the write function box, not function
// codes, so they must keep the order of the boxes' entries. Tests that look straight into the
// device's registers disconnect first.
enum { kFc01, kFc02, kFc03, kFc04, kFc17, kFc18 };
enum { kFc05, kFc06, kFc0F, kFc10 };

// Connects in the constructor body, when both members exist and the device's port is known. As
// device is declared after t, it is also destroyed first, while the window still exists.
struct Session {
  explicit Session(std::function<void(modbus_mapping_t*)> init = {}, bool english = true)
      : t(english), device(std::move(init)) {
    ConnectionPanel& p = t.window->panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(device.port()));
    t.Click(kIdConnect);
  }
  RegisterTab& tab() { return t.window->registerTab(); }
  DataTableModel& model() { return tab().dataTable->model(); }
  QString Cell(int row, int column) {
    return model().data(model().index(row, column), Qt::DisplayRole).toString();
  }
  // A cell without a highlight gives an invalid variant for its background, so validity alone is
  // the answer.
  bool Highlighted(int row, int column) {
    return model().data(model().index(row, column), Qt::BackgroundRole).isValid();
  }
  // The function is one of the positions above. Callers look at the table right after this
  // returns, so the click has to complete the read.
  void Read(int function, const QString& start, const QString& count) {
    tab().readFunctionBox->setCurrentIndex(function);
    tab().readStartEdit->setText(start);
    tab().countEdit->setText(count);
    t.Click(kIdRead);
  }
  // The function code of every request the device got, in order.
  std::vector<int> FunctionsSent() {
    std::vector<int> codes;
    for (const auto& frame : t.context.traceLog.Snapshot()) {
      // The TCP header takes bytes 0 to 6, which puts the function code at byte 7; a shorter frame
      // has none.
      if (frame.request.size() > 7) codes.push_back(frame.request[7]);
    }
    return codes;
  }

  TestWindow t;
  LibmodbusTcpServer device;
};

// With FLOAT32 for the block, values start at rows 0, 2 and 4, and row 4 has one register where
// two are needed. Changing the format of one row moves the starts of the rows after it.
TEST(DataTable, ShowsTheBlockWithEveryColumnAndValuesSpanningTheirRegisters) {
  Session s([](modbus_mapping_t* m) {
    m->tab_registers[100] = 0x4120;  // FLOAT32 10.0
    m->tab_registers[101] = 0x0000;
    m->tab_registers[102] = 0xFF85;  // -123
    m->tab_registers[103] = 0x4142;
    m->tab_registers[104] = 0x0007;
  });
  RegisterTab& r = s.tab();
  r.dataTypeBox->setCurrentIndex(static_cast<int>(DataType::FLOAT32));
  s.Read(kFc03, "100", "5");
  ASSERT_EQ(s.model().rowCount(), 5);
  EXPECT_EQ(r.regEdits[0]->text(), "16672");  // the four fields stay the first four values
  EXPECT_EQ(s.Cell(2, DataTableModel::kAddress), "102");
  // The same 16 bits in four columns: 0xFF85 is 65413 unsigned, and 65413 - 65536 gives -123.
  EXPECT_EQ(s.Cell(2, DataTableModel::kDec), "65413");
  EXPECT_EQ(s.Cell(2, DataTableModel::kSigned), "-123");
  EXPECT_EQ(s.Cell(2, DataTableModel::kHex), "0xFF85");
  EXPECT_EQ(s.Cell(2, DataTableModel::kBinary), "11111111 10000101");
  EXPECT_EQ(s.Cell(0, DataTableModel::kValue), "10.000");
  EXPECT_EQ(s.Cell(1, DataTableModel::kValue), "↳ part of 100");
  EXPECT_EQ(s.Cell(1, DataTableModel::kType), "");
  EXPECT_EQ(s.Cell(0, DataTableModel::kType), "FLOAT32 BE");
  EXPECT_EQ(s.Cell(4, DataTableModel::kValue), "(incomplete)");  // the block ends after 104

  // A row of its own type: the rows after it follow.
  s.model().SetRowFormat(2, {DataType::INT16, ByteOrder::BIG_ENDIAN});
  EXPECT_EQ(s.Cell(2, DataTableModel::kValue), "-123");
  EXPECT_EQ(s.Cell(3, DataTableModel::kValue), "12.125");  // FLOAT32 0x41420007 from 103
  EXPECT_EQ(s.Cell(4, DataTableModel::kValue), "↳ part of 103");
  // The string takes row 3 alone, so row 4 is no longer part of a value but starts a FLOAT32 of
  // its own again, with one register left.
  s.model().SetRowFormat(3, {DataType::STRING, ByteOrder::BIG_ENDIAN});
  EXPECT_EQ(s.Cell(3, DataTableModel::kValue), "AB");
  EXPECT_EQ(s.Cell(4, DataTableModel::kValue), "(incomplete)");

  // The interpretations of the selected register; a double-click takes one for the row.
  QTableView* view = r.dataTable->view;
  view->selectionModel()->setCurrentIndex(
      s.model().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // A row of the panel is a type and a column a byte order; the double-click below relies on
  // column 1 being little endian.
  QTableWidget* panel = r.dataTable->interpretations;
  EXPECT_EQ(panel->item(4, 0)->text(), "10");          // FLOAT32, big endian
  EXPECT_EQ(panel->item(0, 0)->text(), "16672");       // INT16
  // Bytes that are no printable character show as dots: 41 20 is A and a space, 41 42 is AB, the
  // other six are dots.
  EXPECT_EQ(panel->item(8, 0)->text(), "A ....AB..");  // ASCII of the block
  view->selectionModel()->setCurrentIndex(
      s.model().index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(panel->item(0, 0)->text(), "-123");
  EXPECT_EQ(panel->item(5, 0)->text(), "");  // INT64 needs 4 registers, 3 are left
  // The signal is emitted directly in place of a mouse event, with row and column as its
  // arguments.
  emit panel->cellDoubleClicked(2, 1);       // INT32, little endian
  EXPECT_EQ(s.model().FormatOf(2).type, DataType::INT32);
  EXPECT_EQ(s.model().FormatOf(2).order, ByteOrder::LITTLE_ENDIAN);
  // Registers FF85 and 4142 with all four bytes reversed give 0x424185FF.
  EXPECT_EQ(s.Cell(2, DataTableModel::kValue), "1111590399");  // 42 41 85 FF

  // A FIFO queue's values come from one address: numbered, not given addresses of their own.
  s.model().ShowBlock(100, 0x18, false, {1, 2});
  EXPECT_EQ(s.Cell(1, DataTableModel::kAddress), "100 [1]");
}

TEST(DataTable, ChangesAreHighlightedUntilTheNextReadAndAFailureGreysTheTable) {
  Session s([](modbus_mapping_t* m) {
    for (int i = 0; i < 10; ++i) m->tab_registers[i] = static_cast<uint16_t>(i);
  });
  RegisterTab& r = s.tab();
  s.Read(kFc03, "0", "10");
  ASSERT_EQ(s.model().rowCount(), 10);
  // The first read has nothing to be compared with, so no cell may be marked.
  for (int row = 0; row < 10; ++row) EXPECT_FALSE(s.Highlighted(row, DataTableModel::kDec));
  QTableView* view = r.dataTable->view;
  // Selection and current index are separate states of the view; both are set here, and both must
  // survive the next reads.
  view->selectionModel()->select(s.model().index(7, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setCurrentIndex(s.model().index(7, 0));

  // The device changes register 3 between the reads (through a write of ours).
  r.writeFunctionBox->setCurrentIndex(kFc06);
  r.writeStartEdit->setText("3");
  r.valueEdits[0]->setText("300");
  s.t.Click(kIdWrite);
  s.Read(kFc03, "0", "10");
  // Register 3 went from 3 to 300, the others are as before. The address column stays unmarked
  // even in the changed row.
  for (int row = 0; row < 10; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(s.Highlighted(row, DataTableModel::kDec), row == 3);
    EXPECT_FALSE(s.Highlighted(row, DataTableModel::kAddress));
  }
  EXPECT_EQ(s.Cell(3, DataTableModel::kDec), "300");
  // The same block again: selection and current row stay.
  EXPECT_EQ(r.dataTable->SelectedRows(), std::vector<int>{7});
  EXPECT_EQ(r.dataTable->CurrentRow(), 7);
  s.Read(kFc03, "0", "10");
  EXPECT_FALSE(s.Highlighted(3, DataTableModel::kDec));  // until the next read only

  // libmodbus has no register 2000: the read fails, the rows stay, greyed, and the reason shows.
  s.tab().countEdit->setText("10");
  s.Read(kFc03, "2000", "10");
  EXPECT_TRUE(s.model().failed());
  EXPECT_EQ(r.dataTable->failureLabel->text(), "Read failed – see the protocol log");
  // The value of the last good read is still there, as a failed read does not empty the table.
  EXPECT_EQ(s.Cell(3, DataTableModel::kDec), "300");
  // Greyed rows are known by a valid foreground colour.
  EXPECT_TRUE(s.model().data(s.model().index(3, 1), Qt::ForegroundRole).isValid());
  // A good read takes back the failure state and its text.
  s.Read(kFc03, "0", "10");
  EXPECT_FALSE(s.model().failed());
  EXPECT_TRUE(r.dataTable->failureLabel->text().isEmpty());
}

TEST(DataTable, BitsShowOnOffAndCountsBeyondOneReadAreRefusedBeforeSending) {
  Session s([](modbus_mapping_t* m) {
    m->tab_bits[10] = 1;
    m->tab_bits[12] = 1;
  });
  s.Read(kFc01, "10", "3");
  ASSERT_EQ(s.model().rowCount(), 3);
  // Bits have just an address and a state; the columns for numbers and types are gone.
  EXPECT_EQ(s.model().columnCount(), 2);
  EXPECT_EQ(s.Cell(0, 1), "ON");
  EXPECT_EQ(s.Cell(1, 1), "OFF");
  EXPECT_EQ(s.Cell(2, 0), "12");

  // 125 registers and 2000 bits are 250 data bytes each, the most one Modbus read may ask for.
  // Each case is one above its limit, and the language changes from case to case so that both
  // wordings are covered.
  struct Case {
    const char* name;
    int function;
    const char* count;
    bool english;
    const char* status;
  } cases[] = {
      {"126 registers", kFc03, "126", true, "The count must lie between 1 and 125 registers."},
      {"126 input registers", kFc04, "126", false,
       "Die Anzahl muss zwischen 1 und 125 Registern liegen."},
      {"2001 coils", kFc01, "2001", true, "The count must lie between 1 and 2000 bits."},
      {"2001 inputs", kFc02, "2001", false, "Die Anzahl muss zwischen 1 und 2000 Bits liegen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The language has to be in force before the click, since the status text is made then.
    LanguageGuard language(c.english);
    const size_t sent = s.t.context.traceLog.Size();
    s.Read(c.function, "0", c.count);
    EXPECT_EQ(s.t.window->panel().statusLabel->text(), c.status);
    // The refused count is still in the field, so the cyclic start meets the same check.
    s.t.Click(kIdCyclicStart);
    EXPECT_TRUE(s.tab().startButton->isEnabled());  // the poll is refused the same way
    EXPECT_EQ(s.t.context.traceLog.Size(), sent);   // nothing went to the device
  }
  // The limit itself is allowed and goes out as one request, not split.
  const size_t sent = s.t.context.traceLog.Size();
  s.Read(kFc03, "0", "125");
  EXPECT_EQ(s.model().rowCount(), 125);
  EXPECT_EQ(s.t.context.traceLog.Size(), sent + 1);
}

// Bit 5 and input register 5 are both set, so a poll that used FC 4 instead of the chosen FC 2
// would show 77 and not ON.
TEST(DataTable, TheCyclicPollFillsTheTableWithTheReadGroupsCode) {
  Session s([](modbus_mapping_t* m) {
    m->tab_input_bits[5] = 1;
    m->tab_input_registers[5] = 77;
  });
  RegisterTab& r = s.tab();
  r.readFunctionBox->setCurrentIndex(kFc02);
  r.readStartEdit->setText("5");
  r.countEdit->setText("2");
  r.intervalEdit->setText("100");
  s.t.Click(kIdCyclicStart);
  ASSERT_TRUE(WaitFor([&] { return s.model().rowCount() == 2; }));
  EXPECT_EQ(s.Cell(0, 1), "ON");
  EXPECT_EQ(s.Cell(1, 1), "OFF");
  s.t.Click(kIdCyclicStop);
  // The start button comes back when the poll has ended; only then is the trace looked at.
  ASSERT_TRUE(WaitFor([&] { return r.startButton->isEnabled(); }));
  for (int code : s.FunctionsSent()) EXPECT_EQ(code, 0x02);

  // This function cannot be polled. The button staying enabled shows that no poll began.
  r.readFunctionBox->setCurrentIndex(kFc17);
  s.t.Click(kIdCyclicStart);
  EXPECT_EQ(s.t.window->panel().statusLabel->text(), "The cyclic poll reads with FC 1 to FC 4.");
  EXPECT_TRUE(r.startButton->isEnabled());
}

// Each type in each byte order goes out as FC16 with the registers it needs; the device's
// registers decode back to the value typed in.
TEST(TypedWrites, EveryTypeAndOrderLandsOnTheDevice) {
  Session s;
  RegisterTab& r = s.tab();
  struct Written {
    uint16_t address;
    DataType type;
    ByteOrder order;
    double value;
  };
  // Keeps what was typed and where, for the comparison with the device after all writes are done.
  std::vector<Written> written;
  uint16_t address = 100;
  for (int t = 0; t < static_cast<int>(std::size(RegisterTab::kWriteAsTypes)); ++t) {
    const DataType type = RegisterTab::kWriteAsTypes[t];
    const bool isSigned = type != DataType::BYTE && type != DataType::UINT16 &&
                          type != DataType::UINT32 && type != DataType::UINT64;
    for (int o = 0; o < 4; ++o) {
      // The first entry of the box is not one of the types, so type t sits at t + 1.
      r.writeAsBox->setCurrentIndex(t + 1);
      r.byteOrderBox->setCurrentIndex(o);
      r.writeStartEdit->setText(QString::number(address));
      // The half shows the rounding of the integer types, while both float types hold it exactly.
      // The positive values have different digits in each half byte, so swapped bytes show.
      const double value = type == DataType::BYTE ? 171 : isSigned ? -1234.5 : 4660;
      r.valueEdits[0]->setText(QString::number(value));
      s.t.Click(kIdWrite);
      written.push_back({address, type, static_cast<ByteOrder>(o), value});
      // Four registers are what the widest types need, so no write overlaps the one before. Type t
      // with order o lands at 100 + 4 x (4t + o), which makes the last one 240.
      address = static_cast<uint16_t>(address + 4);
    }
  }
  // One request for each write; the types that need a single register use FC16 as well.
  const std::vector<int> codes = s.FunctionsSent();
  ASSERT_EQ(codes.size(), written.size());
  for (int code : codes) EXPECT_EQ(code, 0x10);
  EXPECT_EQ(
      s.t.LogLines().back(),
      "[Master] FC 16 (0x10) 4 registers written from 240 (FLOAT64 Little Endian Swap = -1234.5)");

  // Refused before anything is sent: the value does not fit the type.
  r.writeAsBox->setCurrentIndex(2);  // INT16
  // Above 32767, the largest INT16.
  r.valueEdits[0]->setText("40000");
  s.t.Click(kIdWrite);
  EXPECT_TRUE(
      s.t.window->panel().statusLabel->text().startsWith("The value is out of the range of INT16"));
  r.valueEdits[0]->setText("nan");
  s.t.Click(kIdWrite);
  EXPECT_TRUE(s.t.window->panel().statusLabel->text().startsWith("NaN and infinity"));
  EXPECT_EQ(s.FunctionsSent().size(), written.size());

  // The same button connects and disconnects, so the assertion after it makes sure of the
  // direction.
  s.t.Click(kIdConnect);  // disconnected: the device's registers are read without a master
  ASSERT_FALSE(s.t.window->panel().connected());
  const uint16_t* regs = s.device.mapping()->tab_registers;
  for (const Written& w : written) {
    SCOPED_TRACE(std::string(DataTypeName(w.type)) + " " + ByteOrderName(w.order));
    const auto n = static_cast<size_t>(RegistersPerElement(w.type));
    Modbus::ModbusDetail detail;
    detail.dataType = w.type;
    detail.byteOrder = w.order;
    // Decoded with the program's own decoder, from exactly as many registers as the type needs.
    const double back = numericValue(decodeRegisters(std::span(regs + w.address, n), detail));
    // Integers round half away from zero: -1234.5 is -1235.
    const bool isFloat = w.type == DataType::FLOAT32 || w.type == DataType::FLOAT64;
    EXPECT_EQ(back, isFloat || w.value > 0 ? w.value : -1235.0);
  }
  // Three spelled out: FLOAT32 -1234.5 is C49A5000, INT32 -1235 is FFFFFB2D.
  EXPECT_EQ(regs[212], 0xC49A);  // FLOAT32 big endian
  EXPECT_EQ(regs[213], 0x5000);
  EXPECT_EQ(regs[216], 0x0050);  // FLOAT32 little endian
  EXPECT_EQ(regs[217], 0x9AC4);
  EXPECT_EQ(regs[156], 0xFFFF);  // INT32 big endian swap
  EXPECT_EQ(regs[157], 0x2DFB);
}

TEST(TypedWrites, SingleRegisterViaFc16NeverSendsFc06) {
  Session s;
  RegisterTab& r = s.tab();
  r.writeFunctionBox->setCurrentIndex(kFc06);
  r.writeStartEdit->setText("7");
  r.valueEdits[0]->setText("-1");
  // A second value is left in its field on purpose: a write of one register must ignore it.
  r.valueEdits[1]->setText("99");
  s.t.Click(kIdWrite);
  // From here the same choice in the function box goes out as 0x10 instead of 0x06.
  r.fc16OnlyBox->setChecked(true);
  r.writeStartEdit->setText("8");
  r.valueEdits[0]->setText("4321");
  s.t.Click(kIdWrite);
  EXPECT_EQ(s.FunctionsSent(), (std::vector<int>{0x06, 0x10}));
  const auto frames = s.t.context.traceLog.Snapshot();
  // FC16 for one register: address 8, quantity 1, 2 bytes, 4321.
  const std::vector<uint8_t> pdu(frames[1].request.begin() + 7, frames[1].request.end());
  EXPECT_EQ(pdu, (std::vector<uint8_t>{0x10, 0x00, 0x08, 0x00, 0x01, 0x02, 0x10, 0xE1}));
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 16 (0x10) 1 registers written from 8");
  s.t.Click(kIdConnect);
  EXPECT_EQ(s.device.mapping()->tab_registers[7], 65535);
  EXPECT_EQ(s.device.mapping()->tab_registers[8], 4321);
  EXPECT_EQ(s.device.mapping()->tab_registers[9], 0);  // Value 2 was not written
}

TEST(AddressNotations, StartFieldTableAndLogFollowTheNotation) {
  Session s([](modbus_mapping_t* m) {
    m->tab_registers[100] = 5;
    m->tab_input_registers[9] = 6;
  });
  RegisterTab& r = s.tab();
  r.readStartEdit->setText("100");
  // Modicon numbers for FC 3 begin at 40001 for address 0, so address 100 becomes 40101.
  r.notationBox->setCurrentIndex(2);  // Modicon: the field is rewritten
  EXPECT_EQ(r.readStartEdit->text(), "40101");
  EXPECT_EQ(s.t.context.settings.address_notation, 2);
  s.Read(kFc03, "40101", "2");
  EXPECT_EQ(s.Cell(0, DataTableModel::kAddress), "40101");
  EXPECT_EQ(s.Cell(0, DataTableModel::kDec), "5");
  EXPECT_EQ(s.t.LogLines().back(), "[Master] Read from 40101: 5");
  // 30010 is address 9 of the input registers, the one set to 6.
  s.Read(kFc04, "30010", "1");
  EXPECT_EQ(s.Cell(0, DataTableModel::kDec), "6");
  EXPECT_EQ(s.Cell(0, DataTableModel::kAddress), "30010");

  // A leading digit against the function code is refused before anything is sent.
  const size_t sent = s.t.context.traceLog.Size();
  s.Read(kFc03, "30010", "1");
  EXPECT_EQ(s.t.window->panel().statusLabel->text(),
            "The leading digit of 30010 does not match FC 3 (0x03), which uses 4xxxx addresses.");
  EXPECT_EQ(s.t.context.traceLog.Size(), sent);

  r.notationBox->setCurrentIndex(1);            // 1-based
  EXPECT_EQ(r.readStartEdit->text(), "30010");  // not an FC03 address: it stays as typed
  r.notationBox->setCurrentIndex(2);
  // A number that fits the function is translated: 40101 is address 100, which counts as 101 from
  // one.
  r.readStartEdit->setText("40101");
  r.notationBox->setCurrentIndex(1);
  EXPECT_EQ(r.readStartEdit->text(), "101");
  s.Read(kFc03, "101", "1");
  EXPECT_EQ(s.Cell(0, DataTableModel::kAddress), "101");
  EXPECT_EQ(s.Cell(0, DataTableModel::kDec), "5");
  r.writeFunctionBox->setCurrentIndex(kFc06);
  r.writeStartEdit->setText("11");
  r.valueEdits[0]->setText("42");
  s.t.Click(kIdWrite);
  // The log uses the notation of the field, so register 10 on the wire appears as 11.
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 6 (0x06) Register 11 = 42");
  r.notationBox->setCurrentIndex(0);
  EXPECT_EQ(r.writeStartEdit->text(), "10");
  EXPECT_EQ(s.t.context.settings.address_notation, 0);
}

TEST(DataTable, CopiesAndExportsTheTable) {
  Session s([](modbus_mapping_t* m) {
    // The semicolon is also the separator of the CSV file, which makes this text the one that
    // needs quotes.
    m->tab_registers[0] = 0x3B41;  // ";A"
    m->tab_registers[1] = 0xFFFF;
  });
  RegisterTab& r = s.tab();
  s.Read(kFc03, "0", "2");
  r.dataTable->view->selectionModel()->select(
      s.model().index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  s.t.Click(kIdTableCopy);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Address\tDec\tSigned\tHex\tBinary\tValue\tType\n"
            "1\t65535\t-1\t0xFFFF\t11111111 11111111\t65535\tUINT16 BE\n");
  // With nothing selected, copying takes the whole table.
  r.dataTable->view->clearSelection();
  // Sent straight to the widget, so the shortcut is handled before the clipboard is read.
  QKeyEvent copyKeys(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(r.dataTable->view, &copyKeys);
  EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 3);  // header and both rows

  // Interpretation cells copy as a spreadsheet takes them: tabs within a row, lines between.
  r.dataTable->view->setCurrentIndex(s.model().index(1, 0));
  QTableWidget* panel = r.dataTable->interpretations;
  // Rows 0 and 1 are INT16 and UINT16, the columns two byte orders; with 0xFFFF both orders agree.
  // Unlike the table's copy, no newline follows the last row.
  panel->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 1), true);
  QApplication::sendEvent(panel, &copyKeys);
  EXPECT_EQ(QApplication::clipboard()->text(), "-1\t-1\n65535\t65535");

  const std::filesystem::path path = s.t.dir.path() / "table.csv";
  // The path is queued before the click, because the export asks for its file name during it.
  s.t.prompt.paths.push_back(QString::fromStdString(path.string()));
  // Only the Value column is scaled, 65535 x 0.5 = 32767.500; Dec, Signed, Hex and Binary keep the
  // raw register.
  r.scaleEdit->setText("0.5");  // scales the numbers, not the text; the text with ";" is quoted
  s.model().SetRowFormat(0, {DataType::STRING, ByteOrder::BIG_ENDIAN});
  s.t.Click(kIdTableExportCsv);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Address;Dec;Signed;Hex;Binary;Value;Type\n"
            "0;15169;15169;0x3B41;00111011 01000001;\";A\";STRING BE\n"
            "1;65535;-1;0xFFFF;11111111 11111111;32767.500;UINT16 BE\n");
}

}  // namespace
