// SPDX-License-Identifier: GPL-3.0-or-later
// Workspace files: what a save writes comes back whole, a damaged file is kept aside and never
// read in part, and the recent connections and colour rules read as an engineer types them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "model/workspace.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Transport = ConnectionSettings::Transport;

// A filled workspace is saved, loaded, damaged and compared to pin down the file format and its
// failure handling. Sample supplies the content, ExpectSame compares two workspaces field by
// field, and Files lists what a load left in the directory. The damage cases edit the JSON text of
// that same sample, so its values and the searched fragments must change together. Separate tests
// cover the text form and the ordering of recent connections, and the choice of a row's colour
// from a band and a bit mask.
Workspace Sample() {
  Workspace ws;
  ws.openTab = 2;
  // The quotes, the umlaut and the semicolon would expose missing escaping or a broken encoding on
  // the way through JSON.
  ws.structures = {"Pumpe \"A\"", "Zähler;2"};
  ws.pollingStructures = {"Zähler;2"};
  PollView tcp;
  tcp.name = "Boiler";
  tcp.connection.transport = Transport::RtuOverTcp;
  tcp.connection.ipAddress = "10.0.0.5";
  // The damage test finds this port by its digits and replaces the first match, so no earlier
  // field may contain 4001.
  tcp.connection.port = 4001;
  tcp.unit = 7;
  tcp.functionCode = 4;
  tcp.start = 65530;
  // Six addresses from 65530 end exactly at 65535, the last one a 16-bit address can name. One
  // more would run past the end.
  tcp.count = 6;
  tcp.intervalMs = 250;
  tcp.polling = true;
  tcp.csvPath = "/tmp/boiler";
  PollViewRow temperature;
  temperature.address = 65530;
  temperature.alias = "Vorlauf °C";
  temperature.type = Modbus::DataType::FLOAT32;
  temperature.order = Modbus::ByteOrder::LITTLE_ENDIAN_SWAP;
  temperature.scale = 0.1;
  temperature.offset = -40.5;
  temperature.colour.low = -1e-3;
  temperature.colour.high = 90;
  // Written to JSON as the decimal 32769, which is the form the damage test looks for.
  temperature.colour.mask = 0x8001;
  PollViewRow last;
  last.address = 65535;
  last.type = Modbus::DataType::INT16;
  tcp.rows = {temperature, last};
  PollView rtu;
  rtu.connection.transport = Transport::Rtu;
  rtu.connection.serialPort = "/dev/ttyUSB0";
  rtu.connection.baudRate = 19200;
  rtu.connection.parity = 'E';
  rtu.connection.stopBits = 2;
  rtu.functionCode = 1;
  // 2000 is the most coils one Modbus request may read, so this view sits on the upper edge of a
  // valid count.
  rtu.count = 2000;
  ws.views = {tcp, rtu};
  // The count of 125 and the BIG_ENDIAN_SWAP order occur in the panel alone, which lets a plain
  // text replacement damage the panel and leave the views intact.
  PanelBlock panel;
  panel.functionCode = 4;
  panel.start = 100;
  panel.count = 125;
  panel.intervalMs = 750;
  panel.type = Modbus::DataType::UINT32;
  panel.order = Modbus::ByteOrder::BIG_ENDIAN_SWAP;
  panel.scale = 0.5;
  panel.offset = -3;
  panel.rows = {last};
  ws.panel = panel;
  return ws;
}

// Fields are compared singly so that a failure names the one that differs. The ASSERT on the view
// count leaves this function before b.views could be indexed out of range, but the calling test
// carries on.
void ExpectSame(const Workspace& a, const Workspace& b) {
  EXPECT_EQ(a.openTab, b.openTab);
  EXPECT_EQ(a.structures, b.structures);
  EXPECT_EQ(a.pollingStructures, b.pollingStructures);
  EXPECT_EQ(a.panel, b.panel);
  ASSERT_EQ(a.views.size(), b.views.size());
  for (size_t i = 0; i < a.views.size(); ++i) {
    const PollView& x = a.views[i];
    const PollView& y = b.views[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.connection.transport, y.connection.transport);
    // Only the settings of the link in use are compared. A serial view may therefore come back
    // with a different IP address or port without failing.
    if (x.connection.UsesTcpLink()) {
      EXPECT_EQ(x.connection.ipAddress, y.connection.ipAddress);
      EXPECT_EQ(x.connection.port, y.connection.port);
    } else {
      EXPECT_EQ(x.connection.serialPort, y.connection.serialPort);
      EXPECT_EQ(x.connection.baudRate, y.connection.baudRate);
      EXPECT_EQ(x.connection.parity, y.connection.parity);
      EXPECT_EQ(x.connection.stopBits, y.connection.stopBits);
    }
    EXPECT_EQ(x.unit, y.unit);
    EXPECT_EQ(x.functionCode, y.functionCode);
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.count, y.count);
    EXPECT_EQ(x.intervalMs, y.intervalMs);
    EXPECT_EQ(x.polling, y.polling);
    EXPECT_EQ(x.csvPath, y.csvPath);
    EXPECT_EQ(x.rows, y.rows);
  }
}

// Returns bare names in whatever order the directory yields them, so callers should check the size
// before relying on an element.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
  return files;
}

TEST(Workspace, SaveAndLoadGiveBackEveryViewRowAndChoice) {
  TempDir dir;
  const fs::path file = dir / "bench.tessivo";
  std::string error;
  ASSERT_TRUE(SaveWorkspace(file, Sample(), error)) << error;
  Workspace back;
  ASSERT_TRUE(LoadWorkspace(file, back, error)) << error;
  ExpectSame(Sample(), back);
  // Saved again unchanged: the same bytes, so a workspace under version control stays quiet.
  EXPECT_EQ(WorkspaceToJson(back), WorkspaceToJson(Sample()));
  // A file written before the panel's block was kept reads without one.
  Workspace older = Sample();
  older.panel.reset();
  // The target still holds the panel from the load above, so an empty panel afterwards shows that
  // parsing replaces old content instead of merging into it.
  ASSERT_TRUE(WorkspaceFromJson(WorkspaceToJson(older), back, error)) << error;
  EXPECT_FALSE(back.panel.has_value());
  EXPECT_EQ(back.views.size(), 2u);
}

TEST(Workspace, ADamagedFileIsKeptAsideAndNothingOfItIsTaken) {
  // The expected fragments below are English, so the language is set before a load composes its
  // error.
  English english;
  const std::string good = WorkspaceToJson(Sample());
  // Changes the first occurrence only. If the fragment is no longer in the JSON, find gives npos
  // and replace throws std::out_of_range, so an outdated case fails instead of testing an
  // undamaged file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string text;
    // A part of the expected error: the path to the element, such as views[0] or rows[0], and the
    // key at fault. In the case of a panel that is no object, the old braces move under a key x,
    // so the text stays well-formed JSON and the panel's own check has to reject it.
    const char* why;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), ""},
      {"not an object", "[1,2]", "JSON object"},
      {"another format", replaced("tessivo-workspace", "tessivo-structures"), "\"format\""},
      {"unknown transport", replaced("\"rtu-tcp\"", "\"udp\""), "views[0]: \"transport\""},
      {"port out of range", replaced("4001", "70000"), "\"port\""},
      {"count of zero", replaced("\"count\":6", "\"count\":0"), "\"count\""},
      {"fractional start", replaced("\"start\":65530", "\"start\":1.5"), "whole number"},
      {"unknown type", replaced("\"FLOAT32\"", "\"FLOAT33\""), "rows[0]: \"type\""},
      {"panel count too large", replaced("\"count\":125", "\"count\":2001"), "panel: \"count\""},
      {"panel order unknown", replaced("\"BIG_ENDIAN_SWAP\"", "\"ABCD\""), "panel: \"order\""},
      {"panel not an object", replaced("\"panel\":{", "\"panel\":7,\"x\":{"), "panel: "},
      {"mask as text", replaced("\"mask\":32769", "\"mask\":\"0x8001\""), "\"mask\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "bench.tessivo";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the load reads and renames it. Binary mode keeps line ends unchanged for the comparison
    // below.
    std::ofstream(file, std::ios::binary) << c.text;
    Workspace ws = Sample();
    // Cut to one view while the file describes two, so that content taken over from a rejected
    // file would show in the size.
    ws.views.resize(1);
    std::string error;
    EXPECT_FALSE(LoadWorkspace(file, ws, error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_NE(error.find("bench.tessivo.damaged-"), std::string::npos) << error;
    EXPECT_EQ(ws.views.size(), 1u);  // untouched
    const std::vector<fs::path> files = Files(dir.path());
    // One file means the original was renamed: a copy would leave two, a deletion none.
    ASSERT_EQ(files.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test. What follows the dash is left
    // open.
    EXPECT_EQ(files[0].string().rfind("bench.tessivo.damaged-", 0), 0u) << files[0];
    std::ifstream kept(dir / files[0].string(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
  }
}

TEST(Workspace, AMissingFileSaysSoAndRenamesNothing) {
  TempDir dir;
  Workspace ws;
  std::string error;
  EXPECT_FALSE(LoadWorkspace(dir / "none.tessivo", ws, error));
  EXPECT_FALSE(error.empty());
  // An empty directory shows that the failed load created no file, neither a new workspace nor a
  // damaged one.
  EXPECT_TRUE(Files(dir.path()).empty());
}

TEST(RecentConnections, ReadBackAsWrittenAndNewestFirstWithoutRepeats) {
  // The host ::1 contains colons itself, so the port has to be split off at the last one. The
  // network rows carry 9600, N and 1 because they are compared whole, including serial fields
  // their text does not hold.
  const RecentConnection cases[] = {
      {Transport::Tcp, "192.168.1.10", 502, 9600, 'N', 1},
      {Transport::RtuOverTcp, "gateway.local", 4001, 9600, 'N', 1},
      {Transport::Tcp, "::1", 1502, 9600, 'N', 1},
      {Transport::Rtu, "/dev/ttyUSB0", 502, 19200, 'E', 2},
      {Transport::Rtu, "COM3", 502, 9600, 'N', 1},
  };
  for (const RecentConnection& c : cases) {
    SCOPED_TRACE(RecentConnectionText(c));
    const std::optional<RecentConnection> back = ParseRecentConnection(RecentConnectionText(c));
    ASSERT_TRUE(back.has_value());
    // The serial text has no port, so the comparison is limited to the fields it does carry.
    if (c.transport == Transport::Rtu) {
      EXPECT_EQ(back->host, c.host);
      EXPECT_EQ(back->baudRate, c.baudRate);
      EXPECT_EQ(back->parity, c.parity);
      EXPECT_EQ(back->stopBits, c.stopBits);
    } else {
      EXPECT_EQ(*back, c);
    }
  }
  // Ports 0 and 65536 lie just outside the accepted range of 1 to 65535. The serial cases fail on
  // seven data bits and on a baud rate that is no number.
  for (const char* bad : {"", "tcp", "tcp host", "tcp host:0", "tcp host:65536", "tcp :502",
                          "udp host:502", "rtu /dev/ttyS0 9600 7N1", "rtu /dev/ttyS0 x 8N1"}) {
    EXPECT_FALSE(ParseRecentConnection(bad).has_value()) << bad;
  }
  std::vector<std::string> list;
  // Twelve ports into a list of at most ten: ports 1 and 2 drop off the end, leaving 12 down to 3.
  for (uint16_t port = 1; port <= 12; ++port) {
    RememberConnection(list, {Transport::Tcp, "h", port, 9600, 'N', 1}, 10);
  }
  // Port 5 is already in the list, so it moves to the front and nothing is dropped. The order
  // becomes 5, 12, 11, down to 6, then 4 and 3.
  RememberConnection(list, {Transport::Tcp, "h", 5, 9600, 'N', 1}, 10);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], "tcp h:5");
  EXPECT_EQ(list[1], "tcp h:12");
  EXPECT_EQ(std::count(list.begin(), list.end(), "tcp h:5"), 1);
}

TEST(ColourRules, BandBeforeMaskAndOnlyWhereSet) {
  ColourRule band;
  band.low = 10;
  band.high = 20;
  band.mask = 0x0004;
  ColourRule maskOnly;
  maskOnly.mask = 0x8000;
  const struct {
    const char* name;
    // A reference, so both rules must be declared before the table and outlive it.
    const ColourRule& rule;
    // Empty for a row without a number. The band is then skipped, while the mask still looks at
    // the first register.
    std::optional<double> value;
    uint16_t first;
    RowColour expected;
  } cases[] = {
      {"inside the band", band, 15, 0, RowColour::None},
      {"on the low edge", band, 10, 0, RowColour::None},
      {"below", band, 9.99, 0, RowColour::Below},
      {"above, mask bit too", band, 21, 4, RowColour::Above},
      {"in band with the bit", band, 12, 4, RowColour::Mask},
      {"no number, bit set", band, std::nullopt, 4, RowColour::Mask},
      {"NaN is no band breach", band, std::nan(""), 0, RowColour::None},
      {"no band set", maskOnly, -1e9, 0x7FFF, RowColour::None},
      {"mask's bit", maskOnly, 0, 0x8000, RowColour::Mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The band decides first and its edges belong to it: 21 with the mask bit set is Above, while
    // 12 with the same bit is Mask. NaN compares false against both limits and so breaches
    // neither.
    EXPECT_EQ(ColourOf(c.rule, c.value, c.first), c.expected);
  }
}

}  // namespace
