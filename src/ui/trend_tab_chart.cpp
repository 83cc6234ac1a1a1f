// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab's drawing: the visible window from the histories, the axes' ranges and titles,
// and the cursor's values.
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/local_time.hpp"
#include "ui/trend_tab.hpp"
#include "ui/trend_tab_plot.hpp"

namespace {

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

// The data's range with a little room above and below; 0 to 1 without data. The plot widens
// it further to round ticks.
void Padded(const Range& r, double& low, double& high) {
  if (!(r.low <= r.high)) {
    low = 0;
    high = 1;
    return;
  }
  const double pad =
      r.high > r.low ? (r.high - r.low) * 0.05 : std::max(std::abs(r.low) * 0.05, 1.0);
  low = r.low - pad;
  high = r.high + pad;
}

}  // namespace

QRect TrendTab::plotArea() const {
  return plot_->layout().area;
}

int TrendTab::Columns() const {
  const int plot = plot_->layout().area.width();
  // Before the first layout the plot has no width; the view's is close enough.
  return plot >= 10 ? plot : std::max(chartView->width(), 100);
}

void TrendTab::Redraw() {
  drawnAtMs_ = toMs_;
  const int columns = Columns();
  Range ranges[2];
  for (const auto& series : series_) {
    Series& s = *series;
    s.runs.clear();
    if (!s.shown) continue;
    QPolygonF run;
    for (const TrendHistory::Point& p : s.history.Window(fromMs_, toMs_, columns)) {
      // A failed read is a gap; so is an infinite reading (a FLOAT32 0x7F800000), which has no
      // place on an axis and would make the axis itself infinite. The cursor still shows it.
      if (!std::isfinite(p.value)) {
        if (!run.isEmpty()) s.runs.push_back(std::move(run));
        run = {};
        continue;
      }
      run.append(QPointF(static_cast<double>(p.timeMs), p.value));
      if (p.timeMs >= fromMs_ && p.timeMs <= toMs_) ranges[s.right ? 1 : 0].Add(p.value);
    }
    if (!run.isEmpty()) s.runs.push_back(std::move(run));
  }
  for (int side = 0; side < 2; ++side) Padded(ranges[side], dataLow_[side], dataHigh_[side]);
  UpdateAxes();
  if (cursorMs_ >= 0) ShowCursorAt(cursorMs_);
}

void TrendTab::UpdateAxes() {
  QStringList units[2];
  for (const auto& s : series_) {
    if (!s->shown) continue;
    QStringList& list = units[s->right ? 1 : 0];
    const QString unit = QString::fromStdString(s->detail.unit);
    if (!unit.isEmpty() && !list.contains(unit)) list << unit;
  }
  axes_[0].title = units[0].join(", ");
  axes_[1].title = units[1].join(", ");
  axes_[0].visible = true;
  axes_[1].visible = std::any_of(series_.begin(), series_.end(),
                                 [](const auto& s) { return s->shown && s->right; });
  plot_->Relayout();
}

void TrendTab::ShowCursorAt(int64_t timeMs) {
  cursorMs_ = timeMs;
  QStringList lines{LocalTimeOfDay(timeMs, true)};
  for (const auto& s : series_) {
    if (!s->shown) continue;
    const double v = s->history.ValueAt(timeMs);
    QString value = std::isnan(v) ? QStringLiteral("\u2014") : QString::number(v, 'g', 7);
    if (!std::isnan(v) && !s->detail.unit.empty()) {
      value += ' ' + QString::fromStdString(s->detail.unit);
    }
    lines << QString::fromStdString(SeriesName(*s)) + ": " + value;
  }
  cursorText_ = lines.join('\n');
  plot_->update();
}

void TrendTab::HideCursor() {
  cursorMs_ = -1;
  plot_->update();
}
