// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab's lines, drawn by the tab: a QLineSeries outlines the whole shape of every line
// it is handed (for mouse hits the tab does not use) and draws it segment by segment, which took
// most of a redraw. Here each run between gaps is one polyline in the chart's plot area, mapped
// through the same axes the chart shows; Qt Charts keeps the axes, the grid, the legend and the
// rubber band.
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsItem>
#include <QPainter>
#include <QValueAxis>

#include "ui/trend_tab.hpp"
#include "ui/trend_tab_plot.hpp"

TrendTab::Plot::Plot(const TrendTab& tab, QGraphicsItem* parent)
    : QGraphicsItem(parent), tab_(tab) {
  setAcceptedMouseButtons(Qt::NoButton);  // the rubber band and the cursor are the view's
}

void TrendTab::Plot::SetArea(const QRectF& area) {
  if (area == area_) return;
  prepareGeometryChange();
  area_ = area;
}

void TrendTab::Plot::paint(QPainter* painter, const QStyleOptionGraphicsItem* /*option*/,
                           QWidget* /*widget*/) {
  const double x0 = tab_.timeAxis_->min();
  const double x1 = tab_.timeAxis_->max();
  if (area_.width() <= 0 || area_.height() <= 0 || !(x1 > x0)) return;
  painter->save();
  painter->setClipRect(area_, Qt::IntersectClip);
  const double sx = area_.width() / (x1 - x0);
  for (const auto& s : tab_.series_) {
    if (!s->shown || s->runs.empty()) continue;
    const QValueAxis* axis = s->right ? tab_.rightAxis_ : tab_.leftAxis_;
    const double y0 = axis->min();
    const double y1 = axis->max();
    if (!(y1 > y0)) continue;
    const double sy = area_.height() / (y1 - y0);
    painter->setPen(QPen(s->colour, 1));
    painter->setBrush(s->colour);
    for (const QPolygonF& run : s->runs) {
      pixels_.resize(run.size());
      for (qsizetype i = 0; i < run.size(); ++i) {
        pixels_[i] =
            QPointF(area_.left() + (run[i].x() - x0) * sx, area_.bottom() - (run[i].y() - y0) * sy);
      }
      // A value between two gaps has no line to draw: it shows as a dot.
      if (pixels_.size() == 1) {
        painter->drawEllipse(pixels_[0], 2.0, 2.0);
      } else {
        painter->drawPolyline(pixels_);
      }
    }
  }
  painter->restore();
}
