// SPDX-License-Identifier: GPL-3.0-or-later
// The Register R/W tab as master against libmodbus as an independent TCP slave.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/register_tab.hpp"
#include "ui/structures_tab.hpp"

namespace {

// A window connected as TCP master to a libmodbus slave whose registers the init fills.
struct MasterSession {
  // Members are built before this body runs, so the slave already has its port when the panel is
  // filled in. A constructor cannot use ASSERT_ macros, so a failed connect is not reported here;
  // a test that wants to tell it apart from a later error checks connected() itself.
  explicit MasterSession(std::function<void(modbus_mapping_t*)> init = {})
      : device(std::move(init)) {
    ConnectionPanel& p = t.window->panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(device.port()));
    t.Click(kIdConnect);
  }
  RegisterTab& tab() { return t.window->registerTab(); }
  // Returns the texts exactly as shown, so an emptied field ("") stays distinct from a register
  // holding 0 ("0").
  QStringList Regs() {
    QStringList regs;
    for (QLineEdit* e : tab().regEdits) regs << e->text();
    return regs;
  }
  // Takes a position in the function list, not a Modbus function code. The count and scale are
  // passed as text, so that a test can enter what a user might type. The write group is left
  // alone, which matters for FC17: that read also sends whatever the write group holds at the
  // time.
  void Read(int function, int start, const char* count, Modbus::DataType type,
            Modbus::ByteOrder order, const char* scale = "1.0") {
    tab().readFunctionBox->setCurrentIndex(function);
    tab().readStartEdit->setText(QString::number(start));
    tab().countEdit->setText(count);
    // The enum value serves as the list position here and for the byte order below, so both lists
    // must keep the order of their enums.
    tab().dataTypeBox->setCurrentIndex(static_cast<int>(type));
    tab().byteOrderBox->setCurrentIndex(static_cast<int>(order));
    tab().scaleEdit->setText(scale);
    // Click returns once the result is on display, so callers check the fields directly after Read
    // without waiting.
    t.Click(kIdRead);
  }
  // Fills all four value fields on each call; values not given become "0". Write(kFc05, 3, {"7"})
  // therefore leaves 7, 0, 0, 0 in the fields, and nothing from an earlier write carries over.
  void Write(int function, int start, QStringList values) {
    tab().writeFunctionBox->setCurrentIndex(function);
    tab().writeStartEdit->setText(QString::number(start));
    for (int i = 0; i < 4; ++i) tab().valueEdits[i]->setText(values.value(i, "0"));
    t.Click(kIdWrite);
  }

  // Declared before the device, so the window is built first and destroyed last: the slave goes
  // away while the window still exists.
  TestWindow t;
  LibmodbusTcpServer device;
};

// Positions in the read function list, counted from 0, while the names carry the function code in
// hexadecimal: kFc17 is 4 and selects FC 23 (0x17).
enum { kFc01, kFc02, kFc03, kFc04, kFc17, kFc18 };
// Positions in the write function list, which counts from 0 again. kFc05 and kFc01 are both 0, so
// the compiler does not notice a constant used with the wrong list.
enum { kFc05, kFc06, kFc0F, kFc10 };
using Modbus::ByteOrder;
using Modbus::DataType;

// Runs every case in one session, so each read also has to replace what the previous one left in
// the fields.
TEST(RegisterTabMaster, ReadShowsRegistersAndTheDecodedValue) {
  MasterSession s([](modbus_mapping_t* m) {
    // 0x4120 followed by 0x0000 is the FLOAT32 0x41200000, which is 1.25 * 2^3 = 10. The first
    // register alone shows as 16672.
    m->tab_registers[100] = 0x4120;
    m->tab_registers[101] = 0x0000;
    // Registers 200 to 203 hold 1 to 4, as bytes 00 01 00 02 00 03 00 04. Reversed as a whole they
    // begin with 04 00, so the little endian INT16 case expects 0x0400 = 1024.
    for (int i = 0; i < 4; ++i) m->tab_registers[200 + i] = static_cast<uint16_t>(i + 1);
    m->tab_registers[300] = 7;
    // The same 16 bits read two ways: 65534 in the register field, which stays unsigned, and -2
    // once decoded as INT16.
    m->tab_input_registers[50] = 0xFFFE;
    m->tab_bits[10] = 1;
    // The first discrete input is off and the second on, so the expected "OFF" shows that the
    // decoded field follows the first bit read only.
    m->tab_input_bits[20] = 0;
    m->tab_input_bits[21] = 1;
  });
  ASSERT_TRUE(s.t.window->panel().connected());
  // Plants old text in the two fields that a read of two registers does not fill, to see that it
  // is removed.
  s.tab().regEdits[2]->setText("x3");
  s.tab().regEdits[3]->setText("x4");
  s.Read(kFc03, 100, "2", DataType::FLOAT32, ByteOrder::BIG_ENDIAN);
  // Fields beyond the registers read are emptied: an older value there would look current.
  EXPECT_EQ(s.Regs(), (QStringList{"16672", "0", "", ""}));
  EXPECT_EQ(s.tab().decodedEdit->text(), "10.000");
  EXPECT_EQ(s.t.LogLines().back(), "[Master] Read from 100: 10.000");

  struct Case {
    const char* name;
    int function, start;
    const char* count;
    DataType type;
    ByteOrder order;
    const char* scale;
    QStringList regs;
    QString decoded;
    QString log;
  } cases[] = {
      // All four registers enter decoding, so little endian brings the last one to the front.
      {"INT16 little endian over 4",
       kFc03,
       200,
       "4",
       DataType::INT16,
       ByteOrder::LITTLE_ENDIAN,
       "1.0",
       {"1", "2", "3", "4"},
       "1024",
       "[Master] Read from 200: 1024"},
      {"count 0 reads 4",
       kFc03,
       200,
       "0",
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       "1.0",
       {"1", "2", "3", "4"},
       "1",
       "[Master] Read from 200: 1"},
      {"scale 0 is unscaled",
       kFc03,
       300,
       "1",
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       "0",
       {"7", "", "", ""},
       "7",
       "[Master] Read from 300: 7"},
      {"scaled",
       kFc03,
       300,
       "1",
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       "0.5",
       {"7", "", "", ""},
       "3.500",
       "[Master] Read from 300: 3.500"},
      {"input registers",
       kFc04,
       50,
       "1",
       DataType::INT16,
       ByteOrder::BIG_ENDIAN,
       "1.0",
       {"65534", "", "", ""},
       "-2",
       "[Master] Read from 50: -2"},
      {"coils",
       kFc01,
       10,
       "2",
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       "1.0",
       {"1", "0", "", ""},
       "ON",
       "[Master] Bits read from 10"},
      {"discrete inputs",
       kFc02,
       20,
       "3",
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       "1.0",
       {"0", "1", "0", ""},
       "OFF",
       "[Master] Bits read from 20"},
  };
  // The scale also decides the format: 7 at scale 1.0 or 0 stays "7", while 7 * 0.5 is shown with
  // three decimals as "3.500". Bit reads ignore the data type and log no value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.Read(c.function, c.start, c.count, c.type, c.order, c.scale);
    EXPECT_EQ(s.Regs(), c.regs);
    EXPECT_EQ(s.tab().decodedEdit->text(), c.decoded);
    EXPECT_EQ(s.t.LogLines().back(), c.log);
  }
}

// FC17 writes what the write group holds, from its start address, up to the last value filled
// in; it never writes a value the user did not enter.
TEST(RegisterTabMaster, ReadWriteMultipleWritesTheWriteGroupAndNothingElse) {
  MasterSession s([](modbus_mapping_t* m) {
    m->tab_registers[10] = 111;
    m->tab_registers[11] = 222;
    // A marker value: any register of the four that the request does not write still reads 9
    // afterwards.
    for (int i = 20; i < 24; ++i) m->tab_registers[i] = 9;
  });
  RegisterTab& r = s.tab();
  r.writeStartEdit->setText("20");
  r.valueEdits[0]->setText("5");
  r.valueEdits[1]->setText("-1");
  // Empty fields at the end only shorten the write, here to two registers. An empty field before a
  // filled one is refused instead, as the cases below show.
  r.valueEdits[2]->clear();
  r.valueEdits[3]->clear();
  // One click does both halves: 5 and -1 go to registers 20 and 21, and registers 10 and 11 come
  // back.
  s.Read(kFc17, 10, "2", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs(), (QStringList{"111", "222", "", ""}));
  EXPECT_EQ(s.t.LogLines().back(),
            "[Master] FC 23 (0x17) 2 registers written from 20, read from 10: 111");
  // Reads the written range back with a plain FC03: -1 arrived as 65535, and registers 22 and 23
  // still hold the marker.
  s.Read(kFc03, 20, "4", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs(), (QStringList{"5", "65535", "9", "9"}));

  struct Case {
    const char* name;
    // The middle field of the gap case holds a blank, which counts as empty just like "".
    QStringList values;
    bool english;
  } refused[] = {
      {"all empty", {"", "", "", ""}, true},
      {"a gap before the last value", {"1", " ", "3", ""}, true},
      {"all empty, German", {"", "", "", ""}, false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    LanguageGuard language(c.english);
    for (int i = 0; i < 4; ++i) r.valueEdits[i]->setText(c.values[i]);
    // Frames are recorded in the trace log, so an unchanged size after the click shows that the
    // request was refused before anything was sent.
    const size_t sent = s.t.context.traceLog.Size();
    s.Read(kFc17, 10, "2", DataType::UINT16, ByteOrder::BIG_ENDIAN);
    EXPECT_EQ(s.t.context.traceLog.Size(), sent);  // nothing went to the device
    const QString status = s.t.window->panel().statusLabel->text();
    EXPECT_TRUE(status.startsWith(c.english ? "FC 23 (0x17) writes the write group's values"
                                            : "FC 23 (0x17) schreibt die Werte der Schreibgruppe"))
        << status.toStdString();
    EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 23 (0x17) " + status);
  }
  // The write start is still 20, so a plain read that also sent the write group would turn
  // register 20 into 0. The unchanged values also confirm that none of the refused requests wrote
  // anything.
  r.valueEdits[0]->setText("0");
  s.Read(kFc03, 20, "4", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs(), (QStringList{"5", "65535", "9", "9"}));
}

// A failed read leaves nothing that looks current and says so in the status line.
TEST(RegisterTabMaster, AFailedReadEmptiesTheFieldsAndSaysSo) {
  MasterSession s([](modbus_mapping_t* m) { m->tab_registers[10] = 111; });
  // libmodbus serves no FIFO queue, and nothing beyond its 1000 registers: the device refuses.
  for (int function : {kFc18, kFc03}) {
    // Each pass starts with a good read, so that there are values on display for the failing read
    // to remove.
    s.Read(kFc03, 10, "2", DataType::UINT16, ByteOrder::BIG_ENDIAN);
    ASSERT_EQ(s.tab().decodedEdit->text(), "111");
    s.Read(function, function == kFc18 ? 10 : 5000, "2", DataType::UINT16, ByteOrder::BIG_ENDIAN);
    EXPECT_EQ(s.Regs(), (QStringList{"", "", "", ""}));
    EXPECT_EQ(s.tab().decodedEdit->text(), "");
    EXPECT_EQ(s.t.LogLines().back(), "[Master] Read failed!");
    EXPECT_EQ(s.t.window->panel().statusLabel->text(), "Read failed – see the protocol log");
  }
  // The failure text must not stick: the next good read brings the connection status back.
  s.Read(kFc03, 10, "1", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.t.window->panel().statusLabel->text(), "TCP Master - Connected");
}

// Checks each write twice: by its log line, and by reading the device afterwards, since the log
// only tells what the window believes it sent.
TEST(RegisterTabMaster, TheFourWriteFunctionsReachTheDevice) {
  MasterSession s;
  s.Write(kFc05, 3, {"7"});  // any nonzero value switches the coil on
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 5 (0x05) Coil 3 = ON");
  s.Write(kFc06, 40, {"-1"});
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 6 (0x06) Register 40 = 65535");
  // Coils follow the rule for a single one: 5 is nonzero and reads back as 1.
  s.Write(kFc0F, 20, {"1", "0", "0", "5"});
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 15 (0x0F) 4 coils written from 20");
  // Values are cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464. Text that is no number
  // becomes 0 and is still written, which is why the log counts four registers.
  s.Write(kFc10, 60, {"10", "20", "70000", "abc"});
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 16 (0x10) 4 registers written from 60");
  s.Write(kFc05, 4, {"0"});
  EXPECT_EQ(s.t.LogLines().back(), "[Master] FC 5 (0x05) Coil 4 = OFF");
  EXPECT_EQ(s.t.window->panel().statusLabel->text(), "TCP Master - Connected");

  // Read back what the device now holds.
  s.Read(kFc01, 3, "2", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  // Only two coils were requested, so only the first two fields are compared.
  EXPECT_EQ(s.Regs().mid(0, 2), (QStringList{"1", "0"}));
  s.Read(kFc03, 40, "1", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs().front(), "65535");
  s.Read(kFc01, 20, "4", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs(), (QStringList{"1", "0", "0", "1"}));
  s.Read(kFc03, 60, "4", DataType::UINT16, ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(s.Regs(), (QStringList{"10", "20", "4464", "0"}));
}

// The peer accepts the TCP connection but its handler sends no answer, so connecting succeeds and
// the write runs into its time-out. The write function is left at its preselected entry, which the
// expected log line shows to be FC06.
TEST(RegisterTabMaster, AWriteToASilentDeviceFailsAndSaysSo) {
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(silent.port()));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  RegisterTab& r = t.window->registerTab();
  r.writeStartEdit->setText("5");
  r.valueEdits[0]->setText("1");
  t.Click(kIdWrite);
  EXPECT_EQ(p.statusLabel->text(), "Write failed – device did not respond");
  EXPECT_EQ(t.LogLines().back(),
            "[Master] FC 6 (0x06) ERROR – register 5 not written (value was 1)");
}

// Follows the poll through start, stop and a restart on an address the device refuses, checking
// the buttons, the engine and the fields at each stage.
TEST(RegisterTabMaster, CyclicPollShowsEachResultUntilStopped) {
  MasterSession s([](modbus_mapping_t* m) {
    m->tab_input_registers[8] = 0x4120;
    m->tab_input_registers[9] = 0x0000;
    // Read as FLOAT32, 0x4000 followed by 0 would give 2.0, so a poll using the wrong function
    // code cannot pass for the expected 10.000.
    m->tab_registers[8] = 0x4000;  // what FC03 would read instead
  });
  RegisterTab& r = s.tab();
  r.readStartEdit->setText("8");
  r.countEdit->setText("2");
  r.dataTypeBox->setCurrentIndex(static_cast<int>(DataType::FLOAT32));
  r.readFunctionBox->setCurrentIndex(kFc04);  // the poll reads with the read group's code
  r.intervalEdit->setText("50");              // raised to 100
  s.t.Click(kIdCyclicStart);
  EXPECT_FALSE(r.startButton->isEnabled());
  EXPECT_TRUE(r.stopButton->isEnabled());
  // Three results, because a single one would also come from a read that does not repeat.
  ASSERT_TRUE(WaitFor([&] { return s.t.LogLines().filter("[Poll] ").size() >= 3; }));
  EXPECT_EQ(s.t.LogLines().filter("[Poll] ").front(), "[Poll] 10.000");
  EXPECT_EQ(r.decodedEdit->text(), "10.000");
  EXPECT_EQ(r.regEdits[0]->text(), "0");  // the poll leaves the registers alone

  s.t.Click(kIdCyclicStop);
  EXPECT_TRUE(r.startButton->isEnabled());
  EXPECT_FALSE(r.stopButton->isEnabled());
  EXPECT_FALSE(s.t.context.registerPollEngine.IsRunning());
  // Results posted before the stop may still wait in the event queue. They are handled first, so
  // that the count taken next is final.
  ProcessPending();
  const qsizetype polls = s.t.LogLines().filter("[Poll] ").size();
  // The condition is never true, so this simply lets 300 ms pass, about three cycles at the raised
  // interval of 100 ms, in which a poll still running would add lines.
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(s.t.LogLines().filter("[Poll] ").size(), polls);
  EXPECT_TRUE(s.t.window->panel().connected());  // Stop leaves the connection alone

  // A failing cycle (beyond libmodbus' registers) leaves no old value looking current.
  r.readStartEdit->setText("5000");
  s.t.Click(kIdCyclicStart);
  EXPECT_TRUE(
      WaitFor([&] { return s.t.window->panel().statusLabel->text() == "Cyclic read failed"; }));
  EXPECT_EQ(r.decodedEdit->text(), "");
  // Unlike a successful cycle, which leaves the register fields alone, a failed one empties them
  // as well.
  EXPECT_EQ(s.Regs(), (QStringList{"", "", "", ""}));
  s.t.Click(kIdCyclicStop);
}

// The Register tab's cyclic poll and the structure poll each have their poll engine and thread:
// starting or stopping one leaves the other running, and both deliver at once.
TEST(RegisterTabMaster, CyclicPollAndStructurePollRunSideBySide) {
  // The two polls use separate devices with different values, 85 and 7, so a result delivered to
  // the wrong side would show.
  LibmodbusTcpServer structureDevice([](modbus_mapping_t* m) { m->tab_registers[5] = 85; });
  MasterSession s([](modbus_mapping_t* m) { m->tab_registers[8] = 7; });
  TestWindow& t = s.t;
  RegisterTab& r = s.tab();

  Modbus::ModbusStructure tank;
  tank.name = "Tank";
  tank.ip = "127.0.0.1";
  tank.port = structureDevice.port();
  t.context.structures.AddStructure(tank);
  Modbus::ModbusDetail level;
  level.name = "Level";
  level.unit = "%";
  level.registerAddress = 5;
  level.functionCode = 3;
  // The detail and the selection below both refer to the structure by its id, so the structure has
  // to be added first.
  ASSERT_TRUE(t.context.structures.AddDetail(tank.id, level));
  t.context.structures.SelectedStructureId = tank.id;
  t.context.recording.ToggleRecording();  // counts the structure poll's results

  const auto registerPolls = [&] { return t.LogLines().filter("[Poll] 7").size(); };
  const auto structurePolls = [&] { return t.context.recording.Snapshot().size(); };
  // Both deliver from now on, within a bounded wait.
  const auto bothDeliver = [&] {
    // The counts are taken afresh on each call and three more are required from both sides, so
    // results from before a start or stop cannot satisfy the check.
    const qsizetype polls = registerPolls();
    const size_t records = structurePolls();
    return WaitFor([&] { return registerPolls() >= polls + 3 && structurePolls() >= records + 3; });
  };

  r.readStartEdit->setText("8");
  r.countEdit->setText("1");
  r.intervalEdit->setText("100");
  t.Click(kIdCyclicStart);
  t.window->structuresTab().intervalEdit->setText("100");
  // OnCommand returns before the request is finished, unlike Click, so the poll's state may only
  // be checked after the wait that follows.
  t.window->OnCommand(kIdStructPollStart);
  ASSERT_TRUE(t.WaitForRequests());  // the start connects on the request worker
  ASSERT_FALSE(t.context.structurePoll.PollingIds().empty());
  ASSERT_TRUE(t.context.registerPollEngine.IsRunning());
  EXPECT_TRUE(bothDeliver());
  EXPECT_EQ(t.context.recording.Snapshot().back().displayText, "85 %");

  t.Click(kIdCyclicStop);
  EXPECT_FALSE(t.context.registerPollEngine.IsRunning());
  EXPECT_FALSE(t.context.structurePoll.PollingIds().empty());
  // Counted after the register poll has stopped, so the three new records must come from a
  // structure poll that outlived it.
  const size_t records = structurePolls();
  EXPECT_TRUE(WaitFor([&] { return structurePolls() >= records + 3; }));

  // Starting again while the structure poll runs must not disturb it, so both are checked once
  // more.
  t.Click(kIdCyclicStart);
  EXPECT_TRUE(bothDeliver());

  t.window->OnCommand(kIdStructPollStop);
  EXPECT_TRUE(t.context.structurePoll.PollingIds().empty());
  EXPECT_TRUE(t.context.registerPollEngine.IsRunning());
  const qsizetype polls = registerPolls();
  EXPECT_TRUE(WaitFor([&] { return registerPolls() >= polls + 3; }));
}

// A device restarted under the cyclic poll: the outage is failed cycles and one line each way,
// the values come back, and the back-off stops at reconnect_max_s (1 s here: tries at 1, 2, 3,
// 4 s, so the device back at 3.5 s is found at 4 s; the default limit would wait until 7 s).
TEST(RegisterTabMaster, CyclicPollSurvivesADeviceRestart) {
  // Shared by both device instances, so the restarted one serves the same value and the poll can
  // return to 7.
  const auto fill = [](modbus_mapping_t* m) { m->tab_registers[8] = 7; };
  auto device = std::make_unique<LibmodbusTcpServer>(fill);
  // Kept because the restarted device must listen on the same port, or the reconnect attempts
  // would never find it.
  const uint16_t port = device->port();
  TestWindow t;
  // Set before connecting, so that the limit is in place when the connection is made.
  t.context.settings.reconnect_max_s = 1;
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(port));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  RegisterTab& r = t.window->registerTab();
  r.readStartEdit->setText("8");
  r.countEdit->setText("1");
  r.intervalEdit->setText("100");
  t.Click(kIdCyclicStart);
  const auto lines = [&](const QString& part) { return t.LogLines().filter(part); };
  ASSERT_TRUE(WaitFor([&] { return lines("[Poll] 7").size() >= 2; }));

  // Destroying the server is the outage; the poll itself is not stopped and keeps running into
  // failed cycles.
  device.reset();
  ASSERT_TRUE(WaitFor([&] { return !lines("Connection lost: ").isEmpty(); }, 10000));
  EXPECT_TRUE(WaitFor([&] { return p.statusLabel->text() == "Cyclic read failed"; }));
  EXPECT_EQ(r.decodedEdit->text(), "");
  // Counted from the moment the loss was seen in the log, which places the return of the device
  // between the third and the fourth attempt.
  WaitFor([] { return false; }, 3500);
  device = std::make_unique<LibmodbusTcpServer>(fill, port);
  ASSERT_TRUE(WaitFor([&] { return !lines("Reconnected after ").isEmpty(); }, 10000));
  // Lines from before the outage are still in the log, so only an increase proves that values
  // arrive again.
  const qsizetype polls = lines("[Poll] 7").size();
  EXPECT_TRUE(WaitFor([&] { return lines("[Poll] 7").size() >= polls + 2; }));
  t.Click(kIdCyclicStop);

  // Many cycles fail during the outage, yet the loss and the recovery must each be reported once,
  // not once per cycle.
  EXPECT_EQ(lines("Connection lost: ").size(), 1);
  const QStringList back = lines("Reconnected after ");
  ASSERT_EQ(back.size(), 1);
  // 18 is the length of "Reconnected after " including its last space. The text from there up to
  // the next space is the number of seconds; if it is no number, toInt gives 0 and the lower bound
  // fails.
  const qsizetype at = back.front().indexOf("Reconnected after ") + 18;
  const int seconds = back.front().mid(at).section(' ', 0, 0).toInt();
  EXPECT_GE(seconds, 3) << back.front().toStdString();
  // Separates the two limits: with waits held at 1 s the device is found after about 4 s, while
  // doubling waits of 1, 2 and 4 s would reach it only at 7 s.
  EXPECT_LT(seconds, 7) << back.front().toStdString();
  EXPECT_EQ(r.decodedEdit->text(), "7");
}

// The Device panel against our own slave: each function with its own fields, the answer decoded.
TEST(RegisterTabMaster, DevicePanelAsksTheDevice) {
  TestWindow t;
  ModbusConnection slave;
  const uint16_t port = FreePort();
  slave.bank().WithDevice([](SlaveDevice& d) {
    d.objects = {{0x00, "ACME"}, {0x01, "P-7"}, {0x02, "3.0"}};
    d.serverId = {0x42};
    // File 3 holds records 0 to 2. The file case asks for two records from record 1 on and
    // therefore expects "6 7".
    d.files[3] = {5, 6, 7};
  });
  // Starting value for the mask write: (0x1234 AND 0x00FF) OR (0x0500 AND NOT 0x00FF) = 0x0034 OR
  // 0x0500 = 0x0534, checked at the end of the test.
  slave.bank().SetHoldingRegisters(8, {0x1234});
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(port));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected());
  RegisterTab& tab = t.window->registerTab();
  // The Device panel opens as a window of its own: the main window keeps its minimum size.
  const QSize smallest = t.window->minimumSizeHint();
  // Has to come before the cases: isVisible() is false for widgets in a window that is not shown,
  // and the loop below picks the fields by it.
  tab.deviceToggle->click();
  EXPECT_TRUE(tab.deviceSendButton->isVisible());
  EXPECT_TRUE(tab.deviceSendButton->window() != t.window.get());
  EXPECT_EQ(t.window->minimumSizeHint(), smallest);
  const auto select = [&](int code) {
    // Entries are found by the function code stored with them, not by position; the custom PDU
    // entry carries 0.
    tab.deviceFunctionBox->setCurrentIndex(tab.deviceFunctionBox->findData(code));
  };
  struct Case {
    const char* name;
    int code;
    QStringList fields;  // the visible fields, in their order
    QString output;
  } cases[] = {
      {"identification",
       0x2B,
       {"3", "0"},
       "Conformity level 0x81; VendorName: ACME; ProductCode: P-7; MajorMinorRevision: 3.0; "
       "Server id: 42 FF"},
      {"file records", 0x14, {"3", "1", "2"}, "6 7"},
      {"mask write", 0x16, {"8", "0x00FF", "0x0500"}, "Written."},
      {"diagnostics", 0x08, {"0", "AB CD"}, "FC 8/0: AB CD"},
      {"custom PDU", 0, {"29"}, "Request failed – see the protocol log; Unknown FC: A9 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.code);
    int field = 0;
    // All functions share one set of edits and hide those they do not need. Only visible ones take
    // a value, so the final count also shows whether the function offers exactly the expected
    // fields.
    for (QLineEdit* edit : tab.deviceEdits) {
      if (edit->isVisible()) edit->setText(c.fields.value(field++));
    }
    EXPECT_EQ(field, c.fields.size());
    t.Click(kIdDeviceSend);
    // In the identification output, FF after the server id 42 is the run indicator, not part of
    // the id. The custom PDU 29 is answered with A9 01: the function code with its top bit set,
    // 0x29 + 0x80, and exception 1, illegal function.
    EXPECT_EQ(tab.deviceOutput->text(), c.output);
  }
  EXPECT_EQ(slave.bank().GetHoldingRegisters(8, 1), std::vector<uint16_t>{0x0534});
}

}  // namespace
