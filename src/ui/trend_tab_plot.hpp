// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

#include "monitoring/trend_axis.hpp"
#include "ui/trend_tab.hpp"

// The Trend tab's plot: the shown series' runs as polylines, the time axis below, a value axis
// on each side in use, the grid, the legend under the time axis, the cursor and the rubber
// band. Laid out from the widget's size and the tab's axes, so a resize or a new range needs
// only Layout() and an update().
class TrendTab::Plot : public QWidget {
 public:
  // Where everything goes in a picture of a size, with or without a title line above the plot.
  struct Layout {
    QRect area;                  // the lines, clipped to it
    std::vector<TimeTick> time;  // ticks under the plot
    TrendAxis axes[2];           // left and right, widened to their round ticks
    int legendTop = 0;
    int titleHeight = 0;
  };

  explicit Plot(TrendTab& tab);

  // Lays the on-screen plot out again, and gives the tab its axes.
  void Relayout();
  const Layout& layout() const { return layout_; }
  // The whole picture, into rect of a painter; a title (the PNG's) goes above the plot.
  void Paint(QPainter& painter, const QRect& rect, const QString& title) const;
  // The time at an x in the plot, clamped to the window.
  int64_t TimeAt(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Layout Compute(const QRect& rect, bool titled) const;
  void PaintLines(QPainter& painter, const Layout& l) const;
  void PaintCursor(QPainter& painter, const Layout& l) const;

  TrendTab& tab_;
  Layout layout_;
  int bandFrom_ = -1;  // the rubber band's first x while the left button is down
  int bandTo_ = -1;
  mutable QPolygonF pixels_;  // reused from run to run
};
