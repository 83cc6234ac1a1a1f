// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's poll views against real devices: several views polling at once, sharing
// the link of their device, values written in place, the workspace that keeps them, and the unit
// scan.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/function_code.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/poll_view.hpp"
#include "ui/register_tab.hpp"
#include "ui/unit_scan.hpp"
#include "ui/workspace_menu.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;

// The program's own TCP slave as a device that serves several masters at once.
struct OwnSlave {
  // Connects at once and leaves the outcome in connected, which a test has to assert before it
  // uses the slave. The callback is set before Connect, so no client can be missed.
  explicit OwnSlave(std::vector<uint8_t> units = {}) {
    ConnectionSettings s = TcpSlave(FreePort());
    s.unitIds = std::move(units);
    settings = s;
    // The lambda holds its own reference to the counter and not to this object, so the counter
    // stays valid as long as the callback exists. Both wordings are matched because the log
    // follows the language of the program.
    connection.logCallback = [n = clients](const std::string& line) {
      if (line.starts_with("Client connected") || line.starts_with("Client verbunden")) ++*n;
    };
    connected = connection.Connect(s);
  }
  // Closes the slave while all members still exist, the log callback among them.
  ~OwnSlave() { connection.Disconnect(); }
  uint16_t port() const { return settings.port; }
  // Masters that connected so far, counted on the slave's thread.
  std::shared_ptr<std::atomic<int>> clients = std::make_shared<std::atomic<int>>(0);
  ModbusConnection connection;
  ConnectionSettings settings;
  bool connected = false;
};

// Fills in a new view through its fields, as a user would, but does not start it. function is the
// Modbus code itself, such as 3 for holding registers, and is looked up by item data, so the order
// and wording of the list do not matter. The short default interval keeps the waits short.
PollViewWidget* View(TestWindow& t, uint16_t port, int function, int start, int count,
                     int intervalMs = 100) {
  PollViewWidget* v = t.window->registerTab().AddView();
  v->addressBox->setEditText("127.0.0.1");
  v->portEdit->setText(QString::number(port));
  v->functionBox->setCurrentIndex(v->functionBox->findData(function));
  v->startEdit->setText(QString::number(start));
  v->countEdit->setText(QString::number(count));
  v->intervalEdit->setText(QString::number(intervalMs));
  return v;
}

// Gives an empty string while the row does not exist, so a wait can call it before the first
// answer has filled the table.
QString Cell(PollViewWidget* v, int row, int column) {
  const DataTableModel& m = v->dataTable->model();
  if (row >= m.rowCount()) return {};
  return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

// Counts the log lines that begin with the given text. For the lines of one view the closing
// bracket belongs in the text: "[View 1]" does not match view 10.
int CountLines(TestWindow& t, const QString& start) {
  int n = 0;
  for (const QString& line : t.LogLines()) n += line.startsWith(start) ? 1 : 0;
  return n;
}

// Takes the views through start, a changed value, the stop of one view and the loss of a device.
// Each stage builds on the one before, so their order matters: the value 4242 set early on is what
// the stopped view must still show later.
TEST(PollViews, ViewsOnOneDeviceShareItsLinkAndViewsOnAnotherPollAtOnceOnTheirOwn) {
  OwnSlave a;
  ASSERT_TRUE(a.connected);
  a.connection.bank().SetHoldingRegisters(0, {11, 12, 13, 14});
  a.connection.bank().SetInputRegisters(100, {7, 8, 9});
  // Held by pointer so that the test can take this device away in the middle of polling.
  auto b = std::make_unique<LibmodbusTcpServer>([](modbus_mapping_t* m) {
    for (int i = 0; i < 5; ++i) m->tab_registers[i] = static_cast<uint16_t>(500 + i);
  });
  TestWindow t;
  PollViewWidget* holding = View(t, a.port(), 3, 0, 4);
  PollViewWidget* input = View(t, a.port(), 4, 100, 3);
  PollViewWidget* other = View(t, b->port(), 3, 0, 5);
  for (PollViewWidget* v : {holding, input, other}) v->Start();
  // The awaited values differ by source, so a mixed-up link or register area would show: 14 is a's
  // last holding register, 9 its last input register, and 504 = 500 + 4 comes from b.
  ASSERT_TRUE(WaitFor([&] {
    return Cell(holding, 3, DataTableModel::kDec) == "14" &&
           Cell(input, 2, DataTableModel::kDec) == "9" &&
           Cell(other, 4, DataTableModel::kDec) == "504";
  })) << holding->statusLabel->text().toStdString()
      << " / " << other->statusLabel->text().toStdString();
  EXPECT_EQ(t.window->registerTab().viewTabs->count(), 4);  // the panel's block, then three
  // The two views on a are jobs of one link: one connection, one thread; b's view has its own.
  EXPECT_EQ(a.clients->load(), 1);
  // An assertion, since the loop below would pass without checking anything if there were no
  // links.
  ASSERT_EQ(t.context.pollLinks.Links().size(), 2U);
  EXPECT_EQ(t.context.pollLinks.PollThreads(), 2U);
  for (const auto& link : t.context.pollLinks.Links()) {
    EXPECT_EQ(link->JobCount(), link->settings().port == a.port() ? 2U : 1U) << link->key();
  }

  // A change on the device shows in its view while the others go on.
  a.connection.bank().SetHoldingRegisters(1, {4242});
  EXPECT_TRUE(WaitFor([&] { return Cell(holding, 1, DataTableModel::kDec) == "4242"; }));
  // The frames went to the trace, one line per view to the log.
  int toA = 0, toB = 0;
  for (const Modbus::TraceFrame& f : t.context.traceLog.Snapshot()) {
    toA += f.port == a.port() ? 1 : 0;
    toB += f.port == b->port() ? 1 : 0;
  }
  EXPECT_GT(toA, 0);
  EXPECT_GT(toB, 0);
  // Several cycles have run by now, so exactly one line means that the start is logged and the
  // single cycles are not.
  for (PollViewWidget* v : {holding, input, other}) {
    EXPECT_EQ(CountLines(t, QString("[View %1] Polling").arg(v->id())), 1);
  }

  // Stopping one of the views on a leaves the other polling on the same connection.
  holding->Stop();
  EXPECT_FALSE(holding->IsPolling());
  // Rows count from the start address of the view, so register 100 is row 0 here.
  a.connection.bank().SetInputRegisters(100, {77});
  EXPECT_TRUE(WaitFor([&] { return Cell(input, 0, DataTableModel::kDec) == "77"; }));
  a.connection.bank().SetHoldingRegisters(1, {1});
  // The condition is never true, so this is a plain pause during which the window still takes in
  // results. A late update of the stopped view would therefore be seen.
  WaitFor([] { return false; }, 300);  // three of the stopped view's cycles
  // The device holds 1 by now; the stopped view keeps the last value it read.
  EXPECT_EQ(Cell(holding, 1, DataTableModel::kDec), "4242");
  EXPECT_EQ(a.clients->load(), 1);
  EXPECT_EQ(CountLines(t, QString("[View %1] Stopped").arg(holding->id())), 1);

  // The device of one view goes away: that view says so once, however many cycles fail.
  b.reset();
  ASSERT_TRUE(WaitFor([&] { return other->dataTable->model().failed(); }));
  const QString failed = QString("[View %1] Read failed").arg(other->id());
  WaitFor([] { return false; }, 800);  // several more failed cycles at 100 ms
  EXPECT_EQ(CountLines(t, failed), 1);
  // The failure stays with the view whose device is gone; the link to the other device is not
  // affected.
  EXPECT_FALSE(input->dataTable->model().failed());
  for (PollViewWidget* v : {holding, input, other}) v->Stop();
  EXPECT_EQ(CountLines(t, QString("[View %1] Stopped").arg(other->id())), 1);
}

// Each case runs the whole way: text to registers by the row's type, byte order and scale, the
// request, the device's bank, and the next read back into the same cell. The rows are spaced so
// that no value overlaps another: FLOAT32 at 3 takes 3 and 4, UINT64 takes 10 to 13, FLOAT64 takes
// 14 to 17.
TEST(PollViews, AValueTypedInACellIsWrittenInTheRowsTypeAndSaysWhichFunction) {
  OwnSlave a;
  ASSERT_TRUE(a.connected);
  TestWindow t;
  PollViewWidget* v = View(t, a.port(), 3, 0, 20);
  // A second view on the device: the writes go out between its reads on the shared link.
  PollViewWidget* beside = View(t, a.port(), 4, 0, 2, 20);
  v->Start();
  beside->Start();
  // The rows exist only after the first answer, and the formats and edits below need them.
  ASSERT_TRUE(WaitFor([&] {
    return v->dataTable->model().rowCount() == 20 && beside->dataTable->model().rowCount() == 2;
  }));
  EXPECT_EQ(a.clients->load(), 1);
  DataTableModel& m = v->dataTable->model();
  // The cases call setData directly and pass by the cell editor, so the ways to open it are
  // checked separately here.
  EXPECT_TRUE(v->dataTable->view->editTriggers() & QAbstractItemView::DoubleClicked);
  EXPECT_TRUE(v->dataTable->view->editTriggers() & QAbstractItemView::EditKeyPressed);

  // How some expected registers come about: -12.3 / 0.1 = -123, which is 0xFF85 in 16 bits. 12.5
  // is 0x41480000 as FLOAT32, and the swapped little endian order puts its low word first.
  // 305419896 is 0x12345678, whose four bytes reversed give 0x7856 and 0x3412.
  const struct {
    const char* name;
    int row;
    DataType type;
    ByteOrder order;
    // The typed number is divided by the scale before it is written. Without a scale it is taken
    // as it stands.
    std::optional<double> scale;
    // Asks for FC 6, which carries exactly one register. A wider type needs more, so it goes out
    // by FC 16 even when this is set.
    bool single;
    const char* text;
    // The registers from the row's address on; the length also sets how many are fetched from the
    // bank to compare.
    std::vector<uint16_t> expected;
    const char* function;
  } cases[] = {
      {"UINT16 by FC 16",
       0,
       DataType::UINT16,
       ByteOrder::BIG_ENDIAN,
       {},
       false,
       "65535",
       {0xFFFF},
       "FC 16 (0x10)"},
      {"INT16 by FC 6 when asked",
       1,
       DataType::INT16,
       ByteOrder::BIG_ENDIAN,
       {},
       true,
       "-2",
       {0xFFFE},
       "FC 6 (0x06)"},
      {"scaled INT16",
       2,
       DataType::INT16,
       ByteOrder::BIG_ENDIAN,
       0.1,
       true,
       "-12.3",
       {0xFF85},
       "FC 6 (0x06)"},
      {"FLOAT32 big endian, FC 16 though asked for 6",
       3,
       DataType::FLOAT32,
       ByteOrder::BIG_ENDIAN,
       {},
       true,
       "12.5",
       {0x4148, 0x0000},
       "FC 16 (0x10)"},
      {"FLOAT32 little endian swap",
       6,
       DataType::FLOAT32,
       ByteOrder::LITTLE_ENDIAN_SWAP,
       {},
       false,
       "12.5",
       {0x0000, 0x4148},
       "FC 16 (0x10)"},
      {"INT32 little endian",
       8,
       DataType::INT32,
       ByteOrder::LITTLE_ENDIAN,
       {},
       false,
       "305419896",
       {0x7856, 0x3412},
       "FC 16 (0x10)"},
      {"UINT64",
       10,
       DataType::UINT64,
       ByteOrder::BIG_ENDIAN,
       {},
       false,
       "1",
       {0, 0, 0, 1},
       "FC 16 (0x10)"},
      {"FLOAT64",
       14,
       DataType::FLOAT64,
       ByteOrder::BIG_ENDIAN,
       {},
       false,
       "-2",
       {0xC000, 0, 0, 0},
       "FC 16 (0x10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Format and scale must be in place before the text is set, because they decide how it is
    // converted.
    m.SetRowFormat(c.row, {c.type, c.order});
    DataTableModel::RowExtra extra;
    extra.scale = c.scale;
    m.SetRowExtra(c.row, extra);
    v->singleRegisterBox->setChecked(c.single);
    const QModelIndex cell = m.index(c.row, DataTableModel::kValue);
    ASSERT_TRUE(m.flags(cell) & Qt::ItemIsEditable);
    m.setData(cell, c.text, Qt::EditRole);
    // setData returns before the device has the value, so the bank is asked until it does.
    EXPECT_TRUE(WaitFor([&] {
      return a.connection.bank().GetHoldingRegisters(static_cast<uint16_t>(c.row),
                                                     c.expected.size()) == c.expected;
    }));
    EXPECT_TRUE(WaitFor([&] { return v->statusLabel->text().startsWith("Written to"); }));
    EXPECT_TRUE(v->statusLabel->text().contains(c.function))
        << v->statusLabel->text().toStdString();
    // Read back by the next cycle, in the row's format.
    EXPECT_TRUE(WaitFor([&] {
      // The display can have more digits than were typed: 12.5 comes back as 12.500. Comparing the
      // first three characters, here "12.", accepts both.
      return m.data(cell, Qt::DisplayRole).toString().startsWith(QString(c.text).left(3));
    })) << m.data(cell, Qt::DisplayRole).toString().toStdString();
  }

  // Refused before anything is sent: a text that is no number of the type.
  const auto before = a.connection.bank().GetHoldingRegisters(0, 1);
  // Row 0 still has the UINT16 format of the first case, which ends at 65535. The bank is compared
  // afterwards so that a value cut to 16 bits, 70000 - 65536 = 4464, would not go unnoticed.
  m.setData(m.index(0, DataTableModel::kValue), "70000", Qt::EditRole);
  EXPECT_FALSE(v->statusLabel->text().startsWith("Writing"));
  EXPECT_EQ(a.connection.bank().GetHoldingRegisters(0, 1), before);
  v->Stop();
  beside->Stop();

  // Coils by FC 5; input registers cannot be written.
  PollViewWidget* coils = View(t, a.port(), 1, 30, 4);
  PollViewWidget* inputs = View(t, a.port(), 4, 0, 2);
  coils->Start();
  inputs->Start();
  ASSERT_TRUE(WaitFor([&] {
    return coils->dataTable->model().rowCount() == 4 && inputs->dataTable->model().rowCount() == 2;
  }));
  DataTableModel& cm = coils->dataTable->model();
  // Row 2 of a view that starts at 30 is coil 32, and the text ON stands for a set coil.
  cm.setData(cm.index(2, 1), "ON", Qt::EditRole);
  EXPECT_TRUE(WaitFor([&] { return a.connection.bank().GetCoils(32, 1) == std::vector{true}; }));
  EXPECT_TRUE(WaitFor([&] { return coils->statusLabel->text().contains("FC 5 (0x05)"); }));
  DataTableModel& im = inputs->dataTable->model();
  // The refusal is known at once from the return value, with no request to wait for. The reason
  // goes to the view's status line.
  EXPECT_FALSE(im.setData(im.index(0, DataTableModel::kValue), "1", Qt::EditRole));
  EXPECT_EQ(inputs->statusLabel->text(), "Only coils and holding registers can be written.");
}

TEST(PollViews, RowColoursFollowTheBandAndTheMask) {
  TestWindow t;
  PollViewWidget* v = t.window->registerTab().AddView();
  DataTableModel& m = v->dataTable->model();
  // The values are put in by hand and nothing polls, so no new reading can change the colours
  // between two checks.
  m.ShowBlock(0, 3, false, {5, 50, 15, 0x8010});
  DataTableModel::RowExtra band;
  // With a band from 10 to 20, 5 lies below, 50 above and 15 inside. 0x8010 is above and also has
  // the bit of the mask set, so it shows which rule comes first.
  band.colour.low = 10;
  band.colour.high = 20;
  band.colour.mask = 0x8000;
  for (int row = 0; row < 4; ++row) m.SetRowExtra(row, band);
  m.ShowBlock(0, 3, false, {5, 50, 15, 0x8010});  // the same again: nothing marked as changed
  // A row without a colour gives an invalid QVariant, which is what the isValid checks look at.
  const auto colour = [&](int row) {
    return m.data(m.index(row, DataTableModel::kAddress), Qt::BackgroundRole);
  };
  EXPECT_NE(colour(0), colour(1));
  EXPECT_TRUE(colour(0).isValid());
  EXPECT_TRUE(colour(1).isValid());
  EXPECT_FALSE(colour(2).isValid());
  EXPECT_TRUE(colour(3).isValid());  // 32784 is above too: the band goes first
  EXPECT_EQ(colour(3), colour(1));
  // The mask marks a value inside the band.
  m.ShowBlock(0, 3, false, {5, 50, 15, 0x800F});
  // 0x800F is 32783. Raising the limit to 40000 puts it inside the band, so the mask is the only
  // reason left for a colour, and that colour must differ from those for below and above.
  band.colour.high = 40000;
  m.SetRowExtra(3, band);
  EXPECT_TRUE(colour(3).isValid());
  EXPECT_NE(colour(3), colour(1));
  EXPECT_NE(colour(3), colour(0));
}

// One window saves and another one opens, each with its own context, so whatever comes back must
// have come from the file. The slave outlives both, because the restored view has to reach it
// again.
TEST(PollViews, AWorkspaceKeepsTheViewsRowsAndPollingAndADamagedOneIsKeptAside) {
  OwnSlave a;
  ASSERT_TRUE(a.connected);
  a.connection.bank().SetHoldingRegisters(10, {0x4148, 0, 77});
  // The slave's port makes the name differ between runs at the same time. The search for the
  // damaged copy further down relies on that as well.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("tessivo-ws-" + std::to_string(a.port()) + ".tessivo"))
                               .string();
  {
    TestWindow t;
    PollViewWidget* v = View(t, a.port(), 3, 10, 3, 200);
    v->Start();
    ASSERT_TRUE(WaitFor([&] { return v->dataTable->model().rowCount() == 3; }));
    v->dataTable->model().SetRowFormat(0, {DataType::FLOAT32, ByteOrder::BIG_ENDIAN});
    DataTableModel::RowExtra extra;
    extra.alias = "Vorlauf";
    // Registers 0x4148 and 0 read as FLOAT32 give 12.5, which is over this limit. The restored row
    // must therefore come out as Above.
    extra.colour.high = 10;
    v->dataTable->model().SetRowExtra(0, extra);
    View(t, 1502, 1, 0, 8, 1000);  // a second view that does not poll
    // View 1, the panel's block: its read fields, interval, format and a row of its own.
    RegisterTab& tab = t.window->registerTab();
    // Function 4, count 20 and scale 0.25 differ from the defaults 3, 4 and 1.0, so the checks
    // after loading cannot pass on an untouched block, nor can those after New().
    tab.readFunctionBox->setCurrentIndex(tab.readFunctionBox->findData(4));
    tab.readStartEdit->setText("100");
    tab.countEdit->setText("20");
    tab.intervalEdit->setText("500");
    // The lists follow the order of the enums, so an enum value serves as the index.
    tab.dataTypeBox->setCurrentIndex(static_cast<int>(DataType::INT32));
    tab.byteOrderBox->setCurrentIndex(static_cast<int>(ByteOrder::LITTLE_ENDIAN_SWAP));
    tab.scaleEdit->setText("0.25");
    tab.offsetEdit->setText("-2.5");
    // The panel's block is not polled in this test. The block shown by hand gives it the rows to
    // which a format can be attached.
    tab.dataTable->model().ShowBlock(100, 4, false, std::vector<uint16_t>(20, 1));
    // Row 3 of a block that starts at 100 is address 103, the key under which this format is
    // looked up after loading.
    tab.dataTable->model().SetRowFormat(3, {DataType::FLOAT32, ByteOrder::BIG_ENDIAN_SWAP});
    t.window->tabs().setCurrentIndex(MainWindow::kDiagnosticsPage);
    // The answer to the file question is queued beforehand; SaveAs takes it from the prompt.
    t.prompt.paths.push_back(QString::fromStdString(file));
    ASSERT_TRUE(t.window->workspaceMenu().SaveAs());
    EXPECT_EQ(t.context.settings.last_workspace, file);
    EXPECT_EQ(t.context.settings.recent_workspaces.front(), file);
    // Recent connections: the place the view reached.
    EXPECT_EQ(t.context.settings.recent_connections.front(),
              "tcp 127.0.0.1:" + std::to_string(a.port()));
  }
  TestWindow t;
  ASSERT_TRUE(t.window->workspaceMenu().Open(QString::fromStdString(file)));
  const std::vector<PollViewWidget*> views = t.window->registerTab().Views();
  // The panel's block is not among Views(), so two are expected although the tab shows three.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(t.window->tabs().currentIndex(), MainWindow::kDiagnosticsPage);
  PollViewWidget* v = views[0];
  EXPECT_EQ(views[1]->functionBox->currentData().toInt(), 1);
  EXPECT_FALSE(views[1]->IsPolling());
  // The view that never polled must come back with its settings too, not only the one that had
  // data.
  EXPECT_EQ(views[1]->countEdit->text(), "8");
  // The first view polls again, its row with its type and name.
  ASSERT_TRUE(WaitFor([&] { return v->dataTable->model().rowCount() == 3; }));
  EXPECT_TRUE(v->IsPolling());
  const DataTableModel& m = v->dataTable->model();
  EXPECT_EQ(Cell(v, 0, DataTableModel::kValue), "12.500");
  EXPECT_EQ(Cell(v, 0, m.NameColumn()), "Vorlauf");
  EXPECT_EQ(Cell(v, 2, DataTableModel::kDec), "77");
  EXPECT_EQ(m.ColourOfRow(0), RowColour::Above);
  // The address field offers the place again.
  EXPECT_EQ(v->addressBox->itemText(0), QString("tcp 127.0.0.1:%1").arg(a.port()));
  RegisterTab& tab = t.window->registerTab();
  EXPECT_EQ(tab.readFunctionBox->currentData().toInt(), 4);
  EXPECT_EQ(tab.readStartEdit->text(), "100");
  EXPECT_EQ(tab.countEdit->text(), "20");
  EXPECT_EQ(tab.intervalEdit->text(), "500");
  EXPECT_EQ(tab.dataTypeBox->currentIndex(), static_cast<int>(DataType::INT32));
  EXPECT_EQ(tab.byteOrderBox->currentIndex(), static_cast<int>(ByteOrder::LITTLE_ENDIAN_SWAP));
  EXPECT_EQ(tab.scaleEdit->text(), "0.25");
  EXPECT_EQ(tab.offsetEdit->text(), "-2.5");
  // Row formats are kept by register address and not by row number.
  const auto& formats = tab.dataTable->model().rowFormats();
  ASSERT_EQ(formats.count(103), 1u);
  EXPECT_EQ(formats.at(103).type, DataType::FLOAT32);
  EXPECT_EQ(formats.at(103).order, ByteOrder::BIG_ENDIAN_SWAP);

  // Damaged on disk: not read in part, kept aside, and the next save does not replace it.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"format\":\"tessivo-works"; }
  EXPECT_FALSE(t.window->workspaceMenu().Open(QString::fromStdString(file)));
  ASSERT_FALSE(t.prompt.calls.empty());
  EXPECT_TRUE(t.prompt.calls.back().text.contains(".damaged-"))
      << t.prompt.calls.back().text.toStdString();
  EXPECT_EQ(t.window->registerTab().Views().size(), 2u);  // what was open stays
  // With the last workspace forgotten, the Save below has no file to write to and must ask for
  // one.
  EXPECT_TRUE(t.context.settings.last_workspace.empty());
  std::vector<std::filesystem::path> kept;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // rfind with position 0 only matches at the start of the name, so other files in the shared
    // temporary directory are passed over.
    if (e.path().filename().string().rfind(
            std::filesystem::path(file).filename().string() + ".damaged-", 0) == 0) {
      kept.push_back(e.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  // Without this queued path the Save that follows would have no answer to its question.
  t.prompt.paths.push_back(QString::fromStdString(file));
  ASSERT_TRUE(t.window->workspaceMenu().Save());  // nothing open: asks for the place
  // New: no views, and the panel's block back to its defaults.
  t.window->workspaceMenu().New();
  EXPECT_TRUE(t.window->registerTab().Views().empty());
  // tab still refers to the same widget: New() resets the panel's block in place, while the added
  // views are removed.
  EXPECT_EQ(tab.readFunctionBox->currentData().toInt(), 3);
  EXPECT_EQ(tab.countEdit->text(), "4");
  EXPECT_EQ(tab.scaleEdit->text(), "1.0");
  EXPECT_TRUE(tab.dataTable->model().rowFormats().empty());
  // Compared only after the Save, so it shows that the copy kept its exact content when the
  // original path was written again.
  std::ifstream damaged(kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}),
            "{\"format\":\"tessivo-works");
  std::filesystem::remove(kept[0]);
  std::filesystem::remove(file);
}

// Each unit has its own bank, and its first register holds a value of its own, so an answer from
// the wrong bank would appear in the list.
TEST(UnitScan, ListsTheUnitsThatAnswerWithTheirFirstRegister) {
  OwnSlave a({1, 3, 7});
  ASSERT_TRUE(a.connected);
  a.connection.bank(1).SetHoldingRegisters(0, {101});
  a.connection.bank(3).SetHoldingRegisters(0, {303});
  a.connection.bank(7).SetHoldingRegisters(0, {707});
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(a.port()));
  t.Click(kIdConnect);
  // The panel's address is kept for the next start.
  EXPECT_EQ(t.context.settings.last_host, "127.0.0.1");
  EXPECT_EQ(t.context.settings.last_port, a.port());
  UnitScanPanel& scan = *t.window->registerTab().scanPanel;
  // Both ends belong to the range, so nine units are asked and the progress ends at 9. Six of them
  // are not served; at 100 ms for each try they stay well within the 10 s limit below.
  scan.fromEdit->setText("1");
  scan.toEdit->setText("9");
  scan.timeoutEdit->setText("100");
  scan.scanButton->click();
  // The click returns while the scan is still going on, so its end has to be waited for.
  ASSERT_TRUE(scan.IsScanning());
  ASSERT_TRUE(WaitFor([&] { return !scan.IsScanning(); }, 10000));
  QStringList found;
  for (int i = 0; i < scan.found->count(); ++i) found << scan.found->item(i)->text();
  EXPECT_EQ(found, (QStringList{"Unit 1: 101", "Unit 3: 303", "Unit 7: 707"}));
  EXPECT_EQ(scan.progress->value(), 9);
  EXPECT_EQ(scan.progress->format(), "Done: 3 unit(s) answered.");

  // Cancelled after the first answers: the rest is not asked.
  scan.scanButton->click();
  ASSERT_TRUE(WaitFor([&] { return scan.found->count() >= 1; }, 5000));
  // Cancelling in the middle of the range needs units still to be asked. That is why the test
  // waits for the first answer and not for the end.
  scan.cancelButton->click();
  EXPECT_FALSE(scan.IsScanning());
  EXPECT_TRUE(scan.progress->format().startsWith("Cancelled"));
  // The panel counts as stopped at once, but a request may still be under way. Waiting for it
  // first makes sure that a late answer cannot move the progress after the last check.
  EXPECT_TRUE(t.WaitForRequests());
  EXPECT_LT(scan.progress->value(), 9);
}

TEST(PollViews, ACsvLogTakesOneLinePerCycleWithTheRowsNames) {
  OwnSlave a;
  ASSERT_TRUE(a.connected);
  a.connection.bank().SetHoldingRegisters(0, {0x4148, 0, 9});
  TestWindow t;
  PollViewWidget* v = View(t, a.port(), 3, 0, 3);
  v->Start();
  ASSERT_TRUE(WaitFor([&] { return v->dataTable->model().rowCount() == 3; }));
  DataTableModel& m = v->dataTable->model();
  // Format and name are set before logging starts, because the heading is the first line and every
  // line after it is expected to hold the FLOAT32 value.
  m.SetRowFormat(0, {DataType::FLOAT32, ByteOrder::BIG_ENDIAN});
  DataTableModel::RowExtra name;
  name.alias = "Kessel; oben";
  m.SetRowExtra(0, name);
  t.prompt.paths.push_back(QString::fromStdString((t.dir / "kessel.csv").string()));
  v->csvButton->click();
  const std::string day = QDateTime::currentDateTime().toString("yyyy-MM-dd").toStdString();
  // The day goes between the chosen name and its extension, so kessel.csv is not itself the file
  // that is written.
  const std::filesystem::path file = t.dir / ("kessel-" + day + ".csv");
  // Opens the file anew on each call, so lines added by the running view are seen.
  auto lines = [&] {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  // Four lines are the heading and three cycles.
  ASSERT_TRUE(WaitFor([&] { return lines().size() >= 4; })) << file;
  v->Stop();
  const std::vector<std::string> all = lines();
  // The name contains the separator, so it has to be quoted or it would count as two columns. Rows
  // without a name are headed by their address, 1 and 2.
  EXPECT_EQ(all[0], "Timestamp;\"Kessel; oben\";1;2");
  for (size_t i = 1; i < all.size(); ++i) {
    // 0x4148 and 0 in row 0 read as 12.500. Row 1 still shows its own register, 0, although the
    // FLOAT32 covers it, and row 2 shows 9. The timestamp in front varies and is left out.
    EXPECT_NE(all[i].find(";12.500;0;9"), std::string::npos) << all[i];
  }
}

TEST(FunctionLists, EveryCodeTheEngineSpeaksWithItsOwnFields) {
  OwnSlave a;
  ASSERT_TRUE(a.connected);
  a.connection.bank().SetHoldingRegisters(5, {0x1234});
  TestWindow t;
  ConnectionPanel& p = t.window->panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(a.port()));
  // Connects as master to the slave above; the Write and Read commands further down need this
  // connection.
  t.Click(kIdConnect);
  RegisterTab& r = t.window->registerTab();
  // Both lists together hold every code of the table, each named the one way.
  std::set<int> listed;
  for (QComboBox* list : {r.readFunctionBox, r.writeFunctionBox}) {
    for (int i = 0; i < list->count(); ++i) {
      listed.insert(list->itemData(i).toInt());
      const auto code = static_cast<Modbus::FunctionCode>(list->itemData(i).toInt());
      EXPECT_EQ(list->itemText(i).toStdString(), Modbus::InfoOf(code).name);
    }
  }
  // A set counts a code once even if both lists have it, so equal sizes mean that none of the
  // table is missing.
  EXPECT_EQ(listed.size(), std::size(Modbus::kFunctionTable));

  // FC 22 from the write list: its masks in the Device window's fields, sent by Write.
  r.writeFunctionBox->setCurrentIndex(r.writeFunctionBox->findData(0x16));
  // Choosing a code with fields of its own in the write list also selects it in the Device window
  // and opens that window.
  EXPECT_EQ(r.deviceFunctionBox->currentData().toInt(), 0x16);
  EXPECT_TRUE(r.deviceToggle->isChecked());
  // The fields follow the order of the request: address, AND mask, OR mask. Decimal and 0x
  // notation are both accepted.
  r.deviceEdits[0]->setText("5");
  r.deviceEdits[1]->setText("0x00FF");
  r.deviceEdits[2]->setText("0xAB00");
  t.Click(kIdWrite);
  // FC 22 keeps the bits set in the AND mask and takes the others from the OR mask: 0x1234 &
  // 0x00FF = 0x0034, 0xAB00 & 0xFF00 = 0xAB00, together 0xAB34.
  EXPECT_EQ(a.connection.bank().GetHoldingRegisters(5, 1), std::vector<uint16_t>{0xAB34});
  // FC 17 from the read list, sent by Read: the answer shows in the Device window.
  r.deviceOutput->clear();
  r.readFunctionBox->setCurrentIndex(r.readFunctionBox->findData(0x11));
  t.Click(kIdRead);
  // The output was cleared before, so any text in it comes from this read and not from the FC 22
  // write.
  EXPECT_FALSE(r.deviceOutput->text().isEmpty());
}

TEST(PanelAddress, TheLastAddressReachedIsOfferedAtStart) {
  TestWindow t;
  // The first window goes before the settings change, so it cannot act on them any more. The new
  // one is built on the same context and must take the address from there.
  t.window.reset();
  t.context.settings.last_host = "10.1.2.3";
  t.context.settings.last_port = 5020;
  t.window = std::make_unique<MainWindow>(t.context, t.prompt);
  EXPECT_EQ(t.window->panel().ipEdit->text(), "10.1.2.3");
  EXPECT_EQ(t.window->panel().portEdit->text(), "5020");
}

}  // namespace
