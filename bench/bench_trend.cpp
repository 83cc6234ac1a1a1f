// SPDX-License-Identifier: GPL-3.0-or-later
// The trend history and the Trend tab's redraw, offscreen, on a simulated clock:
//
//   bench_trend [redraws] [--no-peer]
//                           50 series at 10 Hz for 24 hours: memory of the histories and the
//                           append cost per point, against push_back into a plain vector of
//                           the same points; then the redraw of the 1-hour and the 24-hour
//                           window (history query, axes, drawing into a 1600 x 900
//                           image), against the same window's points handed to QLineSeries
//                           without reduction: every raw sample of the hour, and for the day
//                           the buckets' minima and maxima (a day of raw samples, 43 million
//                           points, is more than a chart can be given); --no-peer leaves
//                           the peer out, for profiling our redraw alone
//
// Pin with taskset for the figures (taskset -c 2 for one CPU, taskset -c 2,3 for two).
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/prompt.hpp"
#include "ui/trend_tab.hpp"

namespace {

constexpr int kSeries = 50;
constexpr int64_t kStepMs = 100;
constexpr int64_t kDayMs = 24 * 3600 * 1000;
constexpr int64_t kStart = 1'700'000'000'000;

double Value(int series, int64_t t) {
  const double s = static_cast<double>(t - kStart) / 1000.0;
  return 100.0 * series + 10.0 * std::sin(2 * std::numbers::pi * s / (30.0 + series));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

long RssKiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

void Render(QWidget& view, QImage& image) {
  image.fill(Qt::white);
  QPainter painter(&image);
  view.render(&painter);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  isEnglish = true;
  const int redraws = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const bool withPeer = !(argc > 2 && std::string(argv[2]) == "--no-peer");

  TempDir dir;
  AppContext context(dir / "modbus_structures.json");
  ScriptedPrompt prompt;
  Modbus::ModbusStructure structure;
  structure.name = "Bench";
  for (int i = 0; i < kSeries; ++i) {
    Modbus::ModbusDetail d;
    d.name = "Value " + std::to_string(i);
    d.unit = i % 2 == 0 ? "°C" : "bar";
    d.dataType = Modbus::DataType::FLOAT32;
    d.widgetType = Modbus::WidgetType::CHART;
    structure.details.push_back(d);
  }
  context.structures.AddStructure(structure);

  int64_t now = kStart;
  TrendTab tab(context, prompt);
  tab.SetClock([&now] { return now; });
  tab.chartView->setFixedSize(1600, 900);
  tab.show();
  app.processEvents();
  std::vector<Modbus::PollingResult> results;
  for (const auto& d : structure.details) {
    Modbus::PollingResult r;
    r.detailId = d.id;
    r.detailName = d.name;
    r.ok = true;
    r.value = 0.0;
    results.push_back(r);
  }
  tab.ShowPollResults(results);  // builds the series; every one is a CHART detail

  // Appends: every series, each 100 ms, for a day.
  const long rssBefore = RssKiB();
  QElapsedTimer timer;
  timer.start();
  int64_t points = 0;
  for (int64_t t = kStart + kStepMs; t < kStart + kDayMs; t += kStepMs) {
    for (int i = 0; i < kSeries; ++i) {
      tab.series()[static_cast<size_t>(i)]->history.Append(t, Value(i, t));
    }
    points += kSeries;
  }
  const double appendMs = Ms(timer);
  size_t bytes = 0;
  for (const auto& s : tab.series()) bytes += s->history.MemoryBytes();
  std::printf("histories: %d series, %lld points in %.0f ms: %.1f ns per point\n", kSeries,
              static_cast<long long>(points), appendMs,
              appendMs * 1e6 / static_cast<double>(points));
  std::printf("  memory: %.1f MiB held (%.1f KiB per series, bound %.1f KiB), RSS +%.1f MiB\n",
              static_cast<double>(bytes) / 1048576.0, static_cast<double>(bytes) / kSeries / 1024.0,
              static_cast<double>(TrendHistory::MaxMemoryBytes()) / 1024.0,
              static_cast<double>(RssKiB() - rssBefore) / 1024.0);
  {
    // The peer keeps every point: one series' day, pushed into a vector.
    std::vector<TrendHistory::Point> raw;
    QElapsedTimer peer;
    peer.start();
    for (int64_t t = kStart; t < kStart + kDayMs; t += kStepMs) raw.push_back({t, Value(0, t)});
    const double peerMs = Ms(peer);
    std::printf("  peer (vector push_back, one series): %.1f ns per point, %.1f MiB per series\n",
                peerMs * 1e6 / static_cast<double>(raw.size()),
                static_cast<double>(raw.capacity() * sizeof(raw[0])) / 1048576.0);
  }
  now = kStart + kDayMs - kStepMs;

  QImage image(1600, 900, QImage::Format_ARGB32_Premultiplied);
  auto* peerChart = new QChart;  // owned by the view
  auto* peerX = new QValueAxis;
  auto* peerY = new QValueAxis;
  peerChart->addAxis(peerX, Qt::AlignBottom);
  peerChart->addAxis(peerY, Qt::AlignLeft);
  std::vector<QLineSeries*> peerSeries;
  for (int i = 0; i < kSeries; ++i) {
    auto* s = new QLineSeries;
    peerChart->addSeries(s);
    s->attachAxis(peerX);
    s->attachAxis(peerY);
    peerSeries.push_back(s);
  }
  QChartView peerView(peerChart);
  peerView.setFixedSize(1600, 900);
  peerView.show();
  app.processEvents();

  for (int span : {2, 3}) {
    const char* name = span == 2 ? "1 h" : "24 h";
    tab.SetSpan(span);
    app.processEvents();
    std::vector<double> ours;
    std::vector<double> update;
    qsizetype drawn = 0;
    for (int k = 0; k < redraws; ++k) {
      QElapsedTimer t;
      t.start();
      tab.Redraw();
      update.push_back(Ms(t));
      Render(*tab.chartView, image);
      ours.push_back(Ms(t));
    }
    for (const auto& s : tab.series()) {
      for (const QPolygonF& run : s->runs) drawn += run.size();
    }

    // The same window without reduction.
    const int64_t from = tab.windowFrom();
    const int64_t to = tab.windowTo();
    std::vector<QList<QPointF>> lists;
    qsizetype handed = 0;
    for (int i = 0; i < kSeries; ++i) {
      QList<QPointF> list;
      if (span == 2) {
        for (int64_t t = from - from % kStepMs; t <= to; t += kStepMs) {
          list.append(QPointF(static_cast<double>(t), Value(i, t)));
        }
      } else {
        for (const auto& b : tab.series()[static_cast<size_t>(i)]->history.Buckets()) {
          list.append(QPointF(static_cast<double>(b.startMs), b.min));
          list.append(QPointF(static_cast<double>(b.startMs + TrendHistory::kBucketMs / 2), b.max));
        }
      }
      handed += list.size();
      lists.push_back(std::move(list));
    }
    peerX->setRange(static_cast<double>(from), static_cast<double>(to));
    peerY->setRange(-20, 100.0 * kSeries);
    std::vector<double> peer;
    const int peerRuns = withPeer ? std::max(3, redraws / 4) : 0;
    for (int k = 0; k < peerRuns; ++k) {
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < kSeries; ++i)
        peerSeries[static_cast<size_t>(i)]->replace(lists[static_cast<size_t>(i)]);
      Render(peerView, image);
      peer.push_back(Ms(t));
    }
    std::printf(
        "redraw %s window, 1600 x 900: ours %.1f ms median (%.1f ms history query, axes and "
        "the lines' points, %lld points drawn)",
        name, Median(ours), Median(update), static_cast<long long>(drawn));
    if (withPeer) {
      std::printf(", QLineSeries without reduction %.1f ms median (%lld points): %.1fx",
                  Median(peer), static_cast<long long>(handed),
                  Median(peer) / std::max(Median(ours), 1e-3));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
