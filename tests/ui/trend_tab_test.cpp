// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab fed by a real structure poll against libmodbus as the Modbus TCP slave, on the
// offscreen platform; the readings' time and the tab's clock are the test's, one poll interval
// further at every cycle.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "structures_test_support.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"
#include "ui/command_ids.hpp"
#include "ui/live_value_delegate.hpp"
#include "ui/local_time.hpp"
#include "ui/trend_tab.hpp"

namespace {

using Modbus::DataType;
using Modbus::WidgetType;

constexpr int64_t kStartMs = 1'700'000'000'000;
const std::string kTempName = "Temp; \"A\"";  // quoted in the CSV

Modbus::ModbusDetail Detail(const std::string& name, const std::string& unit, DataType type,
                            uint16_t address, WidgetType widget, double scale = 1.0) {
  Modbus::ModbusDetail d;
  d.name = name;
  d.unit = unit;
  d.dataType = type;
  d.registerAddress = address;
  d.widgetType = widget;
  d.scale = scale;
  return d;
}

void Registers(modbus_mapping_t* m) {
  m->tab_registers[100] = 0x442F;  // 700.0f, shown as 70 with scale 0.1
  m->tab_registers[104] = 1500;
  m->tab_registers[106] = 42;
  m->tab_registers[300] = 0x4142;  // "AB"
  m->tab_bits[0] = 1;
}

std::vector<Modbus::ModbusDetail> BoilerDetails() {
  std::vector<Modbus::ModbusDetail> d = {
      Detail(kTempName, "°C", DataType::FLOAT32, 100, WidgetType::CHART, 0.1),
      Detail("Drehzahl", "rpm", DataType::UINT16, 104, WidgetType::AUTO),
      Detail("Jenseits", "°C", DataType::UINT16, 5000, WidgetType::CHART),
      Detail("Kennung", "", DataType::STRING, 300, WidgetType::CHART),
      Detail("Druck", "bar", DataType::UINT16, 106, WidgetType::GAUGE),
      Detail("Pumpe", "", DataType::BOOLEAN, 0, WidgetType::LED)};
  d[4].alarmHigh = 100;
  d[5].functionCode = 1;
  return d;
}

struct Trend {
  explicit Trend(uint16_t port, std::vector<Modbus::ModbusDetail> details = BoilerDetails()) {
    Modbus::ModbusStructure s;
    s.name = "Kessel";
    s.ip = "127.0.0.1";
    s.port = port;
    s.details = std::move(details);
    t.context.structures.AddStructure(s);
    for (const auto& d : s.details) ids.push_back(d.id);
    StructuresTab& tab = ShowStructures(t);
    tab.RefreshStructureList();
    tab.structureList->selectRow(0);
    tab.intervalEdit->setText("100");
    trend().SetClock([this] { return now += 100; });
    // Each cycle's readings carry the test's time, one poll interval further at every cycle.
    auto deliver = t.context.structurePoll.resultsCallback;
    t.context.structurePoll.resultsCallback =
        [this, deliver](int32_t structureId, std::vector<Modbus::PollingResult> results) {
          const int64_t at = now += 100;
          for (Modbus::PollingResult& r : results) r.timestampMs = at;
          deliver(structureId, std::move(results));
        };
    t.window->tabs().setCurrentIndex(MainWindow::kTrendPage);
    t.window->resize(1200, 900);
    ProcessPending();
  }
  TrendTab& trend() { return t.window->trendTab(); }
  const TrendTab::Series& Series(size_t index) { return *trend().FindSeries(ids[index]); }
  // Waits until the chart's first series has recorded at least n readings.
  bool WaitForReadings(size_t n) {
    return WaitFor([&] {
      const TrendTab::Series* s = trend().FindSeries(ids[0]);
      return s != nullptr && s->history.FineSize() >= n;
    });
  }

  TestWindow t;
  std::vector<int32_t> ids;
  std::atomic<int64_t> now{kStartMs};  // the poll thread stamps readings with it
};

QList<QPointF> Points(const TrendTab::Series& s) {
  QList<QPointF> points;
  for (const QPolygonF& run : s.runs) points += run;
  return points;
}

QImage Drawn(QWidget& view) {
  QImage image(view.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  view.render(&painter);
  return image;
}

// Where a (time, value) point of a series belongs, in the plot's pixels: its share of the
// window across the plot area, and of its axis's range up from the area's bottom.
QPoint PixelOf(const TrendTab& trend, const QPointF& point, const TrendTab::Series& series) {
  const QRectF area(trend.plotArea());
  const TrendAxis& axis = series.right ? trend.rightAxis() : trend.leftAxis();
  const double x = area.left() + area.width() * (point.x() - trend.windowFrom()) /
                                     static_cast<double>(trend.windowTo() - trend.windowFrom());
  const double y = area.bottom() - area.height() * (point.y() - axis.min) / (axis.max - axis.min);
  return QPointF(x, y).toPoint();
}

// The rows of column x drawn in the colour, top to bottom.
std::vector<int> RowsOf(const QImage& image, int x, const QColor& colour) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    if (image.pixelColor(x, y).rgb() == colour.rgb()) rows.push_back(y);
  }
  return rows;
}

TEST(TrendTab, ChartsThePolledValuesWithGapsAxesAndCursor) {
  LibmodbusTcpServer device(Registers);
  Trend f(device.port());
  TrendTab& trend = f.trend();
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(8));
  f.t.Click(kIdStructPollStop);
  ProcessPending();

  // Every number gets a series, the text none; CHART details are shown from the start.
  ASSERT_EQ(trend.series().size(), 5u);
  ASSERT_EQ(trend.seriesList->rowCount(), 5);
  EXPECT_EQ(trend.seriesList->item(1, TrendTab::kListName)->text(), "Drehzahl");
  EXPECT_EQ(trend.seriesList->item(1, TrendTab::kListUnit)->text(), "rpm");
  EXPECT_TRUE(f.Series(0).shown);
  EXPECT_FALSE(f.Series(1).shown);
  EXPECT_TRUE(f.Series(2).shown);
  EXPECT_EQ(trend.FindSeries(f.ids[3]), nullptr);

  // Following now: the 1-minute window ends at the last reading and holds every one of them.
  EXPECT_TRUE(trend.live());
  EXPECT_EQ(trend.windowTo() - trend.windowFrom(), 60'000);
  const TrendTab::Series& temp = f.Series(0);
  const QList<QPointF> points = Points(temp);
  EXPECT_EQ(static_cast<size_t>(points.size()), temp.history.FineSize());
  for (const QPointF& p : points) {
    EXPECT_EQ(p.y(), 70.0);
    EXPECT_GE(p.x(), static_cast<double>(trend.windowFrom()));
    EXPECT_LE(p.x(), static_cast<double>(trend.windowTo()));
  }
  // A detail whose every read failed has no line at all, no zeros.
  EXPECT_TRUE(f.Series(2).runs.empty());
  EXPECT_TRUE(std::isnan(f.Series(2).history.ValueAt(trend.windowTo())));
  EXPECT_EQ(trend.leftAxis().title, "°C");
  EXPECT_LT(trend.leftAxis().min, 70.0);
  EXPECT_GT(trend.leftAxis().max, 70.0);
  EXPECT_FALSE(trend.rightAxis().visible);

  // A hidden series that is no CHART detail keeps no history: hundreds of polled values must not
  // each hold one.
  EXPECT_TRUE(f.Series(1).history.Empty());
  EXPECT_TRUE(f.Series(4).history.Empty());
  EXPECT_EQ(f.Series(1).history.MemoryBytes(), sizeof(TrendHistory));

  // Switched on in the list: a second unit gets the right axis, a third the left again, and a
  // click on its Axis cell moves it. They record from then on.
  trend.seriesList->item(1, TrendTab::kListName)->setCheckState(Qt::Checked);
  EXPECT_TRUE(f.Series(1).shown);
  EXPECT_TRUE(f.Series(1).right);
  EXPECT_TRUE(trend.rightAxis().visible);
  EXPECT_EQ(trend.rightAxis().title, "rpm");
  trend.SetShown(f.ids[4], true);
  EXPECT_FALSE(f.Series(4).right);
  EXPECT_EQ(trend.leftAxis().title, "°C, bar");
  emit trend.seriesList->cellClicked(3, TrendTab::kListAxis);
  EXPECT_TRUE(f.Series(4).right);
  EXPECT_EQ(trend.seriesList->item(3, TrendTab::kListAxis)->text(), "Right");
  EXPECT_EQ(trend.rightAxis().title, "rpm, bar");
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(WaitFor([&] { return f.Series(4).history.FineSize() >= 3; }));
  f.t.Click(kIdStructPollStop);
  ProcessPending();
  EXPECT_LT(trend.rightAxis().min, 42.0);
  EXPECT_GT(trend.rightAxis().max, 1500.0);
  EXPECT_EQ(static_cast<size_t>(Points(f.Series(1)).size()), f.Series(1).history.FineSize());
  EXPECT_GE(f.Series(1).history.FineSize(), 3u);

  // The cursor shows each shown series' value at its time, a failed one as a dash.
  const QList<QPointF> latest = Points(temp);
  trend.ShowCursorAt(static_cast<int64_t>(latest.back().x()));
  const QStringList cursor = trend.cursorText().split('\n');
  ASSERT_EQ(cursor.size(), 5);
  EXPECT_EQ(cursor[1], QString::fromStdString(kTempName) + ": 70 °C");
  EXPECT_EQ(cursor[2], "Drehzahl: 1500 rpm");
  EXPECT_EQ(cursor[3], "Jenseits: \u2014");
  EXPECT_EQ(cursor[4], "Druck: 42 bar");

  // Polling again half a minute later: the pause is a gap, not a line.
  const size_t before = temp.history.FineSize();
  f.now += 30'000;
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(before + 3));
  f.t.Click(kIdStructPollStop);
  ProcessPending();
  ASSERT_EQ(temp.runs.size(), 2u);
  EXPECT_GT(temp.runs[1].front().x(), temp.runs[0].back().x() + 30'000);

  // The picture: each line where the window and the series' axis put it (the rpm on the right
  // axis), and nothing of it across the gap.
  QEvent leave(QEvent::Leave);  // the cursor's label would cover lines
  QCoreApplication::sendEvent(trend.chartView, &leave);
  const QImage image = Drawn(*trend.chartView);
  const auto middle = [](double a, double b) { return (a + b) / 2; };
  const TrendTab::Series& speed = f.Series(1);
  ASSERT_FALSE(speed.runs.empty());
  struct Case {
    const char* name;
    const TrendTab::Series& series;
    double timeMs;
    bool line;
  } cases[] = {
      {"first run", temp, middle(temp.runs[0].front().x(), temp.runs[0].back().x()), true},
      {"second run", temp, middle(temp.runs[1].front().x(), temp.runs[1].back().x()), true},
      {"gap", temp, middle(temp.runs[0].back().x(), temp.runs[1].front().x()), false},
      {"right axis", speed, middle(speed.runs[0].front().x(), speed.runs[0].back().x()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double value = c.series.runs[0].front().y();
    const QPoint at = PixelOf(trend, QPointF(c.timeMs, value), c.series);
    const std::vector<int> rows = RowsOf(image, at.x(), c.series.colour);
    if (!c.line) {
      EXPECT_TRUE(rows.empty()) << rows.front();
      continue;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(std::abs(rows.front() - at.y()), 1) << rows.front() << " for " << at.y();
    EXPECT_LE(std::abs(rows.back() - at.y()), 1) << rows.back() << " for " << at.y();
  }
}

// A device that reports an infinite float (0x7F800000) beside a finite one: the infinite readings
// are a gap in their line, the axis they share stays finite and fits the finite line, and the
// cursor says what was read.
TEST(TrendTab, InfiniteReadingsAreGapsAndKeepTheAxisFinite) {
  LibmodbusTcpServer device([](modbus_mapping_t* m) {
    m->tab_registers[100] = 0x442F;  // 700.0f
    m->tab_registers[110] = 0x7F80;  // +infinity
  });
  Trend f(device.port(), {Detail("Vorlauf", "°C", DataType::FLOAT32, 100, WidgetType::CHART),
                          Detail("Fühler", "°C", DataType::FLOAT32, 110, WidgetType::CHART)});
  TrendTab& trend = f.trend();
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(4));
  f.t.Click(kIdStructPollStop);
  ProcessPending();

  const TrendTab::Series& broken = f.Series(1);
  EXPECT_GE(broken.history.FineSize(), 4u);
  EXPECT_TRUE(broken.runs.empty());
  EXPECT_FALSE(f.Series(0).runs.empty());
  EXPECT_TRUE(std::isfinite(trend.leftAxis().min));
  EXPECT_TRUE(std::isfinite(trend.leftAxis().max));
  EXPECT_LT(trend.leftAxis().min, 700.0);
  EXPECT_GT(trend.leftAxis().max, 700.0);
  EXPECT_LT(trend.leftAxis().max - trend.leftAxis().min, 1000.0);
  trend.ShowCursorAt(trend.windowTo());
  EXPECT_TRUE(trend.cursorText().contains("Fühler: inf °C")) << trend.cursorText().toStdString();
}

TEST(TrendTab, ZoomPanPauseAndLiveWhilePolling) {
  LibmodbusTcpServer device(Registers);
  Trend f(device.port());
  TrendTab& trend = f.trend();
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(5));

  // A rubber band over the middle of the plot: the window is what it covered, and stays.
  QWidget* viewport = trend.chartView;
  const QRectF plot(trend.plotArea());
  const QPointF bandFrom(plot.left() + plot.width() / 2, plot.center().y());
  const QPointF bandTo(plot.left() + plot.width() * 3 / 4, plot.center().y());
  QMouseEvent press(QEvent::MouseButtonPress, bandFrom, viewport->mapToGlobal(bandFrom),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent drag(QEvent::MouseMove, bandTo, viewport->mapToGlobal(bandTo), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, bandTo, viewport->mapToGlobal(bandTo),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  for (QMouseEvent* e : {&press, &drag, &release}) QCoreApplication::sendEvent(viewport, e);
  ProcessPending();
  EXPECT_FALSE(trend.live());
  const int64_t from = trend.windowFrom();
  const int64_t to = trend.windowTo();
  EXPECT_NEAR(static_cast<double>(to - from), 15'000, 200);
  const size_t before = f.Series(0).history.FineSize();
  ASSERT_TRUE(f.WaitForReadings(before + 3));
  EXPECT_EQ(trend.windowFrom(), from);
  EXPECT_EQ(trend.windowTo(), to);
  trend.Pan(0.5);
  EXPECT_EQ(trend.windowFrom(), from + (to - from) / 2);
  // The wheel pans back by a tenth; the mouse over the middle of the plot puts the cursor at
  // the middle of the window.
  const int64_t panned = trend.windowFrom();
  const QPointF middle = QRectF(trend.plotArea()).center();
  QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewport, &wheel);
  EXPECT_EQ(trend.windowFrom(), panned - (to - from) / 10);
  // A right click zooms out by two around the middle; the arrow keys pan like the wheel.
  const int64_t span = trend.windowTo() - trend.windowFrom();
  const int64_t centre = trend.windowFrom() + span / 2;
  QMouseEvent right(QEvent::MouseButtonPress, middle, viewport->mapToGlobal(middle),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &right);
  EXPECT_FALSE(trend.live());
  EXPECT_EQ(trend.windowFrom(), centre - span);
  EXPECT_EQ(trend.windowTo(), centre + span);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &key);
  EXPECT_EQ(trend.windowFrom(), centre - span + 2 * span / 10);
  QMouseEvent move(QEvent::MouseMove, middle, viewport->mapToGlobal(middle), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  const QStringList cursor = trend.cursorText().split('\n');
  ASSERT_EQ(cursor.size(), 3);  // the time, and the two shown series
  const int64_t middleMs = (trend.windowFrom() + trend.windowTo()) / 2;
  EXPECT_EQ(cursor[0].left(8), LocalTimeOfDay(middleMs, false).left(8));

  // Live follows now again; Pause freezes the picture while the readings go on.
  f.t.Click(kIdTrendLive);
  EXPECT_TRUE(trend.live());
  ASSERT_TRUE(f.WaitForReadings(f.Series(0).history.FineSize() + 2));
  f.t.Click(kIdTrendPause);
  EXPECT_TRUE(trend.paused());
  const qsizetype drawn = Points(f.Series(0)).size();
  const int64_t frozen = trend.windowTo();
  ASSERT_TRUE(f.WaitForReadings(f.Series(0).history.FineSize() + 3));
  EXPECT_EQ(Points(f.Series(0)).size(), drawn);
  EXPECT_EQ(trend.windowTo(), frozen);
  f.t.Click(kIdTrendPause);
  EXPECT_GT(Points(f.Series(0)).size(), drawn);

  // A history younger than the window is drawn at full rate in every window.
  for (int span : {1, 2, 3}) {
    trend.SetSpan(span);
    EXPECT_EQ(static_cast<size_t>(Points(f.Series(0)).size()), f.Series(0).history.FineSize());
    for (const QPointF& p : Points(f.Series(0))) EXPECT_EQ(p.y(), 70.0);
  }
  f.t.Click(kIdStructPollStop);
}

TEST(TrendTab, ExportsPngAndCsvOfTheVisibleWindowWhilePolling) {
  if (!OnPath("python3")) GTEST_SKIP() << "python3 is not installed";
  LibmodbusTcpServer device(Registers);
  Trend f(device.port());
  TrendTab& trend = f.trend();
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(6));
  trend.SetShown(f.ids[1], true);
  // Shown, it records from now on (hidden, it kept no history).
  ASSERT_TRUE(WaitFor([&] { return f.Series(1).history.FineSize() >= 3; }));

  const auto png = f.t.dir / "trend.png";
  f.t.prompt.paths.push_back(QString::fromStdString(png.string()));
  f.t.Click(kIdTrendExportPng);
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  const QImage image(QString::fromStdString(png.string()));
  EXPECT_EQ(image.size(), trend.chartView->size());
  EXPECT_EQ(f.t.prompt.calls.back().text, "PNG exported.");
  // Titled with the structure and the window, above the plot, where the screen shows nothing.
  const QString format = "yyyy-MM-dd HH:mm:ss";
  EXPECT_EQ(trend.PngTitle(),
            "Kessel, " + QDateTime::fromMSecsSinceEpoch(trend.windowFrom()).toString(format) +
                " \u2013 " + QDateTime::fromMSecsSinceEpoch(trend.windowTo()).toString("HH:mm:ss"));
  const QImage screen = Drawn(*trend.chartView);
  const QRect above(trend.plotArea().left() + 2, 0, 200, trend.plotArea().top() - 1);
  const auto inkIn = [&](const QImage& picture) {
    int ink = 0;
    for (int y = above.top(); y <= above.bottom(); ++y) {
      for (int x = above.left(); x <= above.right(); ++x)
        ink += picture.pixelColor(x, y).value() < 128;
    }
    return ink;
  };
  EXPECT_EQ(inkIn(screen), 0);
  EXPECT_GT(inkIn(image), 20);

  trend.Pan(0);  // holds the window still, so the file and the check see the same one
  const auto csv = f.t.dir / "trend.csv";
  f.t.prompt.paths.push_back(QString::fromStdString(csv.string()));
  f.t.Click(kIdTrendExportCsv);
  EXPECT_EQ(f.t.prompt.calls.back().text, "CSV exported.");
  f.t.Click(kIdStructPollStop);

  int status = 0;
  const std::string out = RunProgram({"python3", "-c",
                                      "import csv, json, sys\n"
                                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                      "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                                      csv.string()},
                                     status);
  ASSERT_EQ(status, 0) << out;
  const auto rows = nlohmann::json::parse(out).get<std::vector<std::vector<std::string>>>();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Time (UTC)", kTempName + " [°C]", "Drehzahl [rpm]",
                                               "Jenseits [°C]"}));
  const size_t inWindow = f.Series(0).history.Samples(trend.windowFrom(), trend.windowTo()).size();
  EXPECT_EQ(rows.size() - 1, inWindow);
  const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
  for (size_t r = 1; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(rows[r].size(), 4u);
    EXPECT_TRUE(time.match(QString::fromStdString(rows[r][0])).hasMatch()) << rows[r][0];
    EXPECT_EQ(rows[r][1], "70");
    // Empty before it was switched on, then every reading.
    if (!rows[r][2].empty()) {
      EXPECT_EQ(rows[r][2], "1500");
      if (r + 1 < rows.size()) {
        EXPECT_EQ(rows[r + 1][2], "1500");
      }
    }
    EXPECT_EQ(rows[r][3], "");  // a failed read
  }
  EXPECT_EQ(rows.back()[2], "1500");
}

// Start all polls every structure at once, each at its own interval: the Structures tab marks
// them, Live Values groups their rows under their names, the Trend charts both side by side.
TEST(TrendTab, StartAllChartsEveryStructureAtItsInterval) {
  LibmodbusTcpServer device(Registers);
  LibmodbusTcpServer pump([](modbus_mapping_t* m) { m->tab_registers[7] = 33; });
  Trend f(device.port());
  const_cast<Modbus::ModbusStructure&>(f.t.context.structures.structures()[0]).pollIntervalMs = 100;
  Modbus::ModbusStructure second;
  second.name = "Pumpe";
  second.ip = "127.0.0.1";
  second.port = pump.port();
  second.pollIntervalMs = 400;
  // A detail name the boiler has too.
  second.details = {Detail("Drehzahl", "mm", DataType::UINT16, 7, WidgetType::CHART)};
  f.t.context.structures.AddStructure(second);
  const int32_t hub = second.details[0].id;
  StructuresTab& tab = f.t.window->structuresTab();
  tab.RefreshStructureList();
  f.t.Click(kIdStructPollStartAll);
  ASSERT_TRUE(f.t.WaitForRequests());
  ASSERT_TRUE(WaitFor([&] {
    const TrendTab::Series* s = f.trend().FindSeries(hub);
    return s != nullptr && s->history.FineSize() >= 3;
  }));
  EXPECT_EQ(f.t.context.structurePoll.PollingIds().size(), 2u);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(tab.structureList->item(row, StructuresTab::kPollingColumn)->text(), "yes");
  }
  // Stop ends the selected structure's poll; again, with the selected one stopped, every poll.
  f.t.Click(kIdStructPollStop);
  EXPECT_EQ(tab.structureList->item(0, StructuresTab::kPollingColumn)->text(), "");
  EXPECT_EQ(tab.structureList->item(1, StructuresTab::kPollingColumn)->text(), "yes");
  EXPECT_TRUE(tab.startButton->isEnabled());
  f.t.Click(kIdStructPollStop);
  ProcessPending();
  EXPECT_TRUE(f.t.context.structurePoll.PollingIds().empty());
  EXPECT_EQ(tab.structureList->item(1, StructuresTab::kPollingColumn)->text(), "");
  EXPECT_FALSE(tab.stopButton->isEnabled());

  // The boiler's five charted details, then the pump's one, each recorded at its own rate.
  TrendTab& trend = f.trend();
  ASSERT_EQ(trend.series().size(), 6u);
  EXPECT_EQ(trend.series().back()->detail.id, hub);
  EXPECT_GT(f.Series(0).history.FineSize(), 2 * trend.FindSeries(hub)->history.FineSize());
  EXPECT_TRUE(trend.PngTitle().startsWith("Kessel, Pumpe, ")) << trend.PngTitle().toStdString();
  // Two structures charted: each series is named with its structure, in the list, the legend,
  // the cursor and the CSV.
  EXPECT_EQ(trend.seriesList->item(1, TrendTab::kListName)->text(), "Kessel / Drehzahl");
  EXPECT_EQ(trend.seriesList->item(5, TrendTab::kListName)->text(), "Pumpe / Drehzahl");
  EXPECT_EQ(trend.seriesList->item(5, TrendTab::kListName)->toolTip(), "Structure: Pumpe");
  trend.SetShown(trend.series()[1]->detail.id, true);
  const std::string header = trend.CsvText().substr(0, trend.CsvText().find('\n'));
  EXPECT_NE(header.find(";Kessel / Drehzahl [rpm];"), std::string::npos) << header;
  EXPECT_NE(header.find(";Pumpe / Drehzahl [mm]"), std::string::npos) << header;
  trend.ShowCursorAt(trend.windowTo());
  EXPECT_TRUE(trend.cursorText().contains("\nPumpe / Drehzahl: "))
      << trend.cursorText().toStdString();

  const int rows = static_cast<int>(BoilerDetails().size()) + 1;
  ASSERT_EQ(tab.liveValues->rowCount(), rows);
  for (int row = 0; row < rows; ++row) {
    EXPECT_EQ(tab.liveValues->item(row, StructuresTab::kLiveStructure)->text(),
              row + 1 < rows ? "Kessel" : "Pumpe");
  }
  EXPECT_EQ(tab.liveValues->item(rows - 1, StructuresTab::kLiveValue)->text(), "33");
}

// The Live Values table draws the LED detail as a lit lamp and the GAUGE one as a bar filled
// to its share between the alarm limits (42 of 0 to 100).
TEST(LiveValues, LedAndGaugeDetailsAreDrawnInTheirCells) {
  LibmodbusTcpServer device(Registers);
  Trend f(device.port());
  StructuresTab& tab = f.t.window->structuresTab();
  f.t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  f.t.Click(kIdStructPollStart);
  ASSERT_TRUE(f.WaitForReadings(2));
  f.t.Click(kIdStructPollStop);
  ProcessPending();
  QTableWidget* live = tab.liveValues;
  ASSERT_EQ(live->rowCount(), 6);
  const QTableWidgetItem* gauge = live->item(4, StructuresTab::kLiveValue);
  const QTableWidgetItem* led = live->item(5, StructuresTab::kLiveValue);
  EXPECT_EQ(gauge->data(LiveValueDelegate::kWidgetRole).toInt(), int(WidgetType::GAUGE));
  EXPECT_EQ(gauge->data(LiveValueDelegate::kNumberRole).toDouble(), 42.0);
  EXPECT_EQ(led->data(LiveValueDelegate::kWidgetRole).toInt(), int(WidgetType::LED));
  EXPECT_EQ(led->data(LiveValueDelegate::kNumberRole).toDouble(), 1.0);
  // A CHART detail is drawn as text.
  EXPECT_EQ(live->item(0, StructuresTab::kLiveValue)->data(LiveValueDelegate::kWidgetRole).toInt(),
            0);

  live->clearSelection();
  const QImage image = live->viewport()->grab().toImage();
  const QRect lampCell = live->visualItemRect(led);
  const QColor lamp = image.pixelColor(lampCell.left() + 2 + 2 + 6 - 1, lampCell.center().y());
  EXPECT_GT(lamp.green(), 150);
  EXPECT_LT(lamp.red(), 120);
  const QRect barCell = live->visualItemRect(gauge);
  const QColor filled = image.pixelColor(barCell.left() + barCell.width() / 5, barCell.top() + 4);
  const QColor empty =
      image.pixelColor(barCell.left() + barCell.width() * 4 / 5, barCell.top() + 4);
  EXPECT_GT(filled.blue(), filled.red() + 40);
  EXPECT_LT(std::abs(empty.blue() - empty.red()), 20);
}

}  // namespace
