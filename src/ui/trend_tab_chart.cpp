// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab's drawing: the visible window from the histories, the axes, the cursor, and
// the zoom, pan and cursor input on the chart.
#include <QCategoryAxis>
#include <QDateTime>
#include <QEvent>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtCharts/QChartView>

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/numbers.hpp"
#include "ui/local_time.hpp"
#include "ui/trend_tab.hpp"
#include "ui/trend_tab_plot.hpp"

namespace {

constexpr double kPanStep = 0.1;  // of the window's width, per wheel step or arrow key

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

void ScaleAxis(QValueAxis* axis, const Range& r) {
  if (!(r.low <= r.high)) {
    axis->setRange(0, 1);
    return;
  }
  const double pad =
      r.high > r.low ? (r.high - r.low) * 0.05 : std::max(std::abs(r.low) * 0.05, 1.0);
  axis->setRange(r.low - pad, r.high + pad);
}

}  // namespace

// Five times under the plot, at its ends and quarters: the local time of day, with the day of
// the month for windows of more than an hour and the milliseconds for a few seconds. Qt's own
// date-time axis is not used: in this window it drew neither its labels nor its grid.
void TrendTab::SetTimeLabels() {
  for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
  const int64_t span = toMs_ - fromMs_;
  timeAxis_->setStartValue(static_cast<double>(fromMs_));
  for (int k = 0; k < 5; ++k) {
    const int64_t t = fromMs_ + span * k / 4;
    QString label = LocalTimeOfDay(t, span < 20'000);
    if (span > 3'600'000) label.prepend(QDateTime::fromMSecsSinceEpoch(t).toString("dd. "));
    timeAxis_->append(label, static_cast<double>(t));
  }
  timeAxis_->setRange(static_cast<double>(fromMs_), static_cast<double>(toMs_));
}

int TrendTab::Columns() const {
  const int plot = static_cast<int>(chart_->plotArea().width());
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

  settingRange_ = true;
  for (const auto& s : series_) SyncLegend(*s);
  SetTimeLabels();
  settingRange_ = false;
  ScaleAxis(leftAxis_, ranges[0]);
  ScaleAxis(rightAxis_, ranges[1]);
  plot_->SetArea(chart_->plotArea());
  plot_->update();
  UpdateAxes();
  PlaceCursor();
  if (cursorMs_ >= 0) ShowCursorAt(cursorMs_);
}

void TrendTab::SyncLegend(Series& s) {
  if (!s.shown) {
    if (s.legend != nullptr) {
      chart_->removeSeries(s.legend);
      delete s.legend;
      s.legend = nullptr;
    }
    return;
  }
  QValueAxis* side = s.right ? rightAxis_ : leftAxis_;
  QValueAxis* other = s.right ? leftAxis_ : rightAxis_;
  if (s.legend == nullptr) {
    s.legend = new QLineSeries;
    s.legend->setName(QString::fromStdString(s.detail.name));
    s.legend->setPen(QPen(s.colour, 1));
    chart_->addSeries(s.legend);
    s.legend->attachAxis(timeAxis_);
    s.legend->attachAxis(side);
  } else if (s.legend->attachedAxes().contains(other)) {
    s.legend->detachAxis(other);
    s.legend->attachAxis(side);
  }
}

void TrendTab::UpdateAxes() {
  QStringList units[2];
  for (const auto& s : series_) {
    if (!s->shown) continue;
    QStringList& list = units[s->right ? 1 : 0];
    const QString unit = QString::fromStdString(s->detail.unit);
    if (!unit.isEmpty() && !list.contains(unit)) list << unit;
  }
  leftAxis_->setTitleText(units[0].join(", "));
  rightAxis_->setTitleText(units[1].join(", "));
  const bool anyRight = std::any_of(series_.begin(), series_.end(),
                                    [](const auto& s) { return s->shown && s->right; });
  rightAxis_->setVisible(anyRight);
}

void TrendTab::OnAxisRangeChanged() {
  if (settingRange_) return;
  // The user zoomed (rubber band, or a right click zooming out): the window stops following now.
  const auto from = static_cast<int64_t>(timeAxis_->min());
  const auto to = static_cast<int64_t>(timeAxis_->max());
  QMetaObject::invokeMethod(
      this, [this, from, to] { ShowRange(from, to); }, Qt::QueuedConnection);
}

QString TrendTab::cursorText() const {
  return cursorLabel_->text();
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
    lines << QString::fromStdString(s->detail.name) + ": " + value;
  }
  cursorLabel_->setText(lines.join('\n'));
  PlaceCursor();
}

void TrendTab::PlaceCursor() {
  const QRectF plot = chart_->plotArea();
  if (cursorMs_ < fromMs_ || cursorMs_ > toMs_ || toMs_ <= fromMs_ || plot.width() <= 0) {
    cursorLine_->hide();
    cursorLabel_->hide();
    return;
  }
  const double x = plot.left() + plot.width() * static_cast<double>(cursorMs_ - fromMs_) /
                                     static_cast<double>(toMs_ - fromMs_);
  cursorLine_->setLine(x, plot.top(), x, plot.bottom());
  const QRectF text = cursorLabel_->boundingRect();
  const double left = x + 4 + text.width() <= plot.right() ? x + 4 : x - 4 - text.width();
  cursorLabel_->setPos(left, plot.top() + 4);
  cursorLine_->show();
  cursorLabel_->show();
}

bool TrendTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chartView->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        const QPointF at = chartView->mapToScene(static_cast<QMouseEvent*>(event)->pos());
        const QRectF plot = chart_->plotArea();
        if (plot.width() > 0 && at.x() >= plot.left() && at.x() <= plot.right()) {
          const double share = (at.x() - plot.left()) / plot.width();
          ShowCursorAt(fromMs_ +
                       static_cast<int64_t>(share * static_cast<double>(toMs_ - fromMs_)));
        }
        break;
      }
      case QEvent::Leave:
        cursorMs_ = -1;
        PlaceCursor();
        break;
      case QEvent::Wheel:
        Pan(static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? -kPanStep : kPanStep);
        return true;
      default:
        break;
    }
  } else if (watched == chartView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      Pan(key == Qt::Key_Left ? -kPanStep : kPanStep);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
