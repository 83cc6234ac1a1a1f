// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsItem>
#include <QPolygonF>
#include <QRectF>

#include "ui/trend_tab.hpp"

// The shown series' runs as polylines over the chart's plot area (chart coordinates), mapped
// through the time axis and each series' own value axis at the time of painting, so a changed
// layout or axis range needs only an update().
class TrendTab::Plot : public QGraphicsItem {
 public:
  Plot(const TrendTab& tab, QGraphicsItem* parent);

  void SetArea(const QRectF& area);
  QRectF boundingRect() const override { return area_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 private:
  const TrendTab& tab_;
  QRectF area_;
  QPolygonF pixels_;  // reused from run to run
};
