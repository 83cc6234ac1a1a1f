// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab's plot, drawn by the tab's own painter code: each run between gaps one
// polyline, mapped through the window and the axis of its series; round ticks from
// monitoring/trend_axis. (A chart library outlined every line for mouse hits the tab does not
// use, which took most of a redraw.)
#include "ui/trend_tab_plot.hpp"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Lays out and paints the chart, and turns mouse, wheel and key input into requests to the tab.
// Relayout() stores the on-screen layout and gives the tab its rounded axes; painting then reads
// that stored layout, so it has to run again after the window, the data ranges, the titles or the
// shown series change. A titled picture gets a layout of its own through the same Compute().
// Compute() reserves the space that Paint() fills, so a distance changed in one must be changed in
// the other. The window's times are only read here; zooming and panning go through ShowRange() and
// Pan().
constexpr double kPanStep = 0.1;  // of the window's width, per wheel step or arrow key
constexpr int kMargin = 8;
constexpr int kTick = 4;
constexpr int kMarkerWidth = 16;

const QColor kBackground(0xff, 0xff, 0xff);
const QColor kText(0x30, 0x30, 0x30);
const QColor kGrid(0xe2, 0xe2, 0xe2);
const QColor kFrame(0xa0, 0xa0, 0xa0);
const QColor kCursor(0x40, 0x40, 0x40);

int LabelWidth(const QFontMetrics& fm, const TrendAxis& axis) {
  int width = 0;
  for (const ValueTick& t : axis.ticks) {
    width = std::max(width, fm.horizontalAdvance(QString::fromStdString(t.label)));
  }
  return width;
}

// The room beside the plot for an axis: its labels, and its title turned on its side.
int AxisRoom(const QFontMetrics& fm, const TrendAxis& axis) {
  // From the plot outwards: tick, gap, labels, then a gap and the title, whose line height counts
  // because it is rotated. With labels 30 wide and a font height of 15 that is 4 + 3 + 30 + 19 + 2
  // = 58, or 39 without a title.
  return kTick + 3 + LabelWidth(fm, axis) + (axis.title.isEmpty() ? 0 : 4 + fm.height()) + 2;
}

// Screen y grows downwards, so the axis minimum sits at the bottom. On an axis of 0 to 100 over a
// 200 high area with its bottom at 210, the value 25 lands at 160. The axis must have max above
// min.
double YOf(const QRectF& area, const TrendAxis& axis, double value) {
  return area.bottom() - (value - axis.min) * area.height() / (axis.max - axis.min);
}

}  // namespace

TrendTab::Plot::Plot(TrendTab& tab) : tab_(tab) {
  // Moves arrive without a pressed button too, which the cursor's values depend on.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt then does not erase the background, so Paint() has to fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The order of the steps matters: the legend's rows fix the height, the height fixes the number of
// value ticks, their labels fix the side margins, and the width left over fixes the time ticks.
// The legend therefore wraps at the picture's width, as the plot's is not known yet.
TrendTab::Plot::Layout TrendTab::Plot::Compute(const QRect& rect, bool titled) const {
  const QFontMetrics fm = fontMetrics();
  Layout l;
  l.titleHeight = titled ? fm.height() + 6 : 0;

  // The legend under the time labels, in rows as wide as the picture.
  int rows = 0;
  int x = 0;
  const int rowWidth = std::max(rect.width() - 2 * kMargin, 1);
  for (const auto& s : tab_.series_) {
    if (!s->shown) continue;
    const int entry =
        kMarkerWidth + 4 + fm.horizontalAdvance(QString::fromStdString(tab_.SeriesName(*s))) + 14;
    // An entry wider than a row stays alone on its row instead of leaving an empty one before it.
    // With a row of 300 and entries of 120, the third would end at 360 and starts row two.
    if (rows == 0 || (x + entry > rowWidth && x > 0)) {
      ++rows;
      x = 0;
    }
    x += entry;
  }
  const int legendHeight = rows == 0 ? 0 : rows * (fm.height() + 2) + 4;
  // Half a text line stays free above the plot for a label centred on its top edge.
  const int top = rect.top() + kMargin + l.titleHeight + fm.height() / 2;
  const int bottom = kTick + 2 + fm.height() + legendHeight + kMargin;
  // QRect::bottom() is the last row inside, hence the + 1. At least 1 pixel remains, however small
  // the widget is.
  const int height = std::max(rect.bottom() + 1 - bottom - top, 1);

  // One tick for every two text lines, within 2 to 11: a height of 300 with a font height of 15
  // gives 10.
  const int valueTicks = std::clamp(height / (fm.height() * 2), 2, 11);
  for (int side = 0; side < 2; ++side) {
    TrendAxis& axis = l.axes[side];
    // A copy brings the title and visibility along; the range and ticks are replaced in the copy
    // only, so an export does not alter the tab's axes.
    axis = tab_.axes_[side];
    const ValueScale scale = NiceValueScale(tab_.dataLow_[side], tab_.dataHigh_[side], valueTicks);
    axis.min = scale.low;
    axis.max = scale.high;
    axis.ticks = scale.ticks;
  }
  const int timeLabel = fm.horizontalAdvance(QStringLiteral("00:00:00.00"));
  const int left = kMargin + AxisRoom(fm, l.axes[0]);
  // Without a right axis, half a time label is kept free so that one centred on the right edge
  // still fits.
  const int right = l.axes[1].visible ? kMargin + AxisRoom(fm, l.axes[1]) : kMargin + timeLabel / 2;
  l.area = QRect(rect.left() + left, top, std::max(rect.width() - left - right, 1), height);

  const int timeTicks = std::max(l.area.width() / (timeLabel + 16), 2);
  l.time = TimeTicks(tab_.fromMs_, tab_.toMs_, timeTicks, [](int64_t utcMs) {
    // Qt gives the offset in seconds for that very instant, so times on either side of a
    // daylight-saving change get different offsets.
    return static_cast<int64_t>(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
  });
  l.legendTop = l.area.bottom() + 1 + kTick + 2 + fm.height() + 4;
  return l;
}

// Copies back only what Compute() derives; titles and visibility belong to the tab and must be set
// before the call, as UpdateAxes() does.
void TrendTab::Plot::Relayout() {
  layout_ = Compute(rect(), false);
  for (int side = 0; side < 2; ++side) {
    tab_.axes_[side].min = layout_.axes[side].min;
    tab_.axes_[side].max = layout_.axes[side].max;
    tab_.axes_[side].ticks = layout_.axes[side].ticks;
  }
  update();
}

// With the area starting at 50 and 400 wide, x = 150 is a share of 0.25, which in a window of
// 60000 ms is 15000 ms after its start. It relies on a layout having been made, which keeps the
// width at 1 or more.
int64_t TrendTab::Plot::TimeAt(double x) const {
  const QRectF area(layout_.area);
  const double share = std::clamp((x - area.left()) / area.width(), 0.0, 1.0);
  return tab_.fromMs_ +
         static_cast<int64_t>(share * static_cast<double>(tab_.toMs_ - tab_.fromMs_));
}

void TrendTab::Plot::PaintLines(QPainter& painter, const Layout& l) const {
  const double x0 = static_cast<double>(tab_.fromMs_);
  const double x1 = static_cast<double>(tab_.toMs_);
  const QRectF area(l.area);
  // An empty window would divide by zero in the scale below.
  if (!(x1 > x0)) return;
  painter.save();
  // Runs may hold points outside the window, which Redraw() keeps out of the axis range; the clip
  // cuts their lines at the plot's edge.
  painter.setClipRect(l.area);
  const double sx = area.width() / (x1 - x0);
  for (const auto& s : tab_.series_) {
    if (!s->shown || s->runs.empty()) continue;
    const TrendAxis& axis = l.axes[s->right ? 1 : 0];
    if (!(axis.max > axis.min)) continue;
    const double sy = area.height() / (axis.max - axis.min);
    painter.setPen(QPen(s->colour, 1));
    // The brush fills the dot of a single value; a polyline is not filled.
    painter.setBrush(s->colour);
    for (const QPolygonF& run : s->runs) {
      // The buffer keeps its capacity between runs and repaints, which saves an allocation for
      // each run.
      pixels_.resize(run.size());
      for (qsizetype i = 0; i < run.size(); ++i) {
        pixels_[i] = QPointF(area.left() + (run[i].x() - x0) * sx,
                             area.bottom() - (run[i].y() - axis.min) * sy);
      }
      // A value between two gaps has no line to draw: it shows as a dot.
      if (pixels_.size() == 1) {
        painter.drawEllipse(pixels_[0], 2.0, 2.0);
      } else {
        painter.drawPolyline(pixels_);
      }
    }
  }
  painter.restore();
}

void TrendTab::Plot::PaintCursor(QPainter& painter, const Layout& l) const {
  const int64_t at = tab_.cursorMs_;
  // A hidden cursor is -1 and so falls before a window that starts at 0 or later. The last test
  // keeps the division below from a zero span.
  if (at < tab_.fromMs_ || at > tab_.toMs_ || tab_.toMs_ <= tab_.fromMs_) return;
  const QRectF area(l.area);
  const double x = area.left() + area.width() * static_cast<double>(at - tab_.fromMs_) /
                                     static_cast<double>(tab_.toMs_ - tab_.fromMs_);
  painter.setPen(QPen(kCursor, 1, Qt::DashLine));
  painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  // The large rectangle lets the text take its natural size, one line per series.
  const QRect text =
      painter.fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, tab_.cursorText_);
  // The box moves to the left of the line when it would pass the right edge: at x = 380 with text
  // 100 wide and the edge at 450, 486 is too far, so the text starts at 274.
  const double left = x + 6 + text.width() <= area.right() ? x + 6 : x - 6 - text.width();
  const QRectF box(left - 3, area.top() + 4, text.width() + 6, text.height() + 4);
  painter.setPen(QPen(kFrame, 1));
  painter.setBrush(QColor(0xff, 0xff, 0xff, 0xe0));
  painter.drawRect(box);
  painter.setPen(kText);
  painter.drawText(box.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop, tab_.cursorText_);
}

void TrendTab::Plot::Paint(QPainter& painter, const QRect& rect, const QString& title) const {
  // The stored layout fits only the untitled picture at the widget's own size; anything else is
  // computed afresh.
  const bool onScreen = title.isEmpty() && rect == this->rect();
  const Layout l = onScreen ? layout_ : Compute(rect, !title.isEmpty());
  const QFontMetrics fm = fontMetrics();
  painter.save();
  // Everything was measured with the widget's font, and a painter on an image would otherwise use
  // another one.
  painter.setFont(font());
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(rect, kBackground);
  const QRectF area(l.area);
  // The lower bound of 1 ms avoids dividing by zero for an empty window.
  const double sx = area.width() / std::max(static_cast<double>(tab_.toMs_ - tab_.fromMs_), 1.0);
  const auto xOf = [&](int64_t t) {
    return area.left() + static_cast<double>(t - tab_.fromMs_) * sx;
  };

  if (!title.isEmpty()) {
    painter.setPen(kText);
    painter.drawText(QRect(l.area.left(), rect.top() + kMargin, l.area.width(), fm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(title, Qt::ElideRight, l.area.width()));
  }

  // The grid: the time ticks, and the left axis's values (the right one's when only it is used).
  const TrendAxis& primary = !l.axes[0].visible && l.axes[1].visible ? l.axes[1] : l.axes[0];
  painter.setPen(QPen(kGrid, 1));
  for (const TimeTick& t : l.time)
    painter.drawLine(QPointF(xOf(t.timeMs), area.top()), QPointF(xOf(t.timeMs), area.bottom()));
  for (const ValueTick& t : primary.ticks) {
    const double y = YOf(area, primary, t.value);
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
  painter.setPen(QPen(kFrame, 1));
  painter.setBrush(Qt::NoBrush);
  // Drawn before the lines, so a value on the plot's edge stays visible over the frame.
  painter.drawRect(area);

  PaintLines(painter, l);

  // The value axes: ticks, labels, and the units as a title turned on its side.
  for (int side = 0; side < 2; ++side) {
    const TrendAxis& axis = l.axes[side];
    if (!axis.visible) continue;
    const double edge = side == 0 ? area.left() : area.right();
    const double out = side == 0 ? -1 : 1;
    const int labels = LabelWidth(fm, axis);
    for (const ValueTick& t : axis.ticks) {
      const double y = YOf(area, axis, t.value);
      painter.setPen(QPen(kFrame, 1));
      painter.drawLine(QPointF(edge, y), QPointF(edge + out * kTick, y));
      painter.setPen(kText);
      const double x = side == 0 ? edge - kTick - 3 - labels : edge + kTick + 3;
      painter.drawText(QRectF(x, y - fm.height() / 2.0, labels, fm.height()),
                       (side == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       QString::fromStdString(t.label));
    }
    if (axis.title.isEmpty()) continue;
    painter.save();
    const double x = side == 0 ? edge - kTick - 3 - labels - 4 - fm.height() / 2.0
                               : edge + kTick + 3 + labels + 4 + fm.height() / 2.0;
    // The origin moves to the title's centre before rotating, so the text rectangle can be centred
    // on zero, with the plot's height as its width.
    painter.translate(x, area.center().y());
    painter.rotate(side == 0 ? -90 : 90);
    painter.setPen(kText);
    painter.drawText(QRectF(-area.height() / 2, -fm.height() / 2.0, area.height(), fm.height()),
                     Qt::AlignCenter, fm.elidedText(axis.title, Qt::ElideRight, l.area.height()));
    painter.restore();
  }

  // The time axis: labels centred under their ticks, kept inside the picture.
  for (const TimeTick& t : l.time) {
    const double x = xOf(t.timeMs);
    painter.setPen(QPen(kFrame, 1));
    painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + kTick));
    const QString label = QString::fromStdString(t.label);
    const int width = fm.horizontalAdvance(label);
    const double left = std::clamp(x - width / 2.0, static_cast<double>(rect.left()),
                                   static_cast<double>(rect.right() - width));
    painter.setPen(kText);
    painter.drawText(QRectF(left, area.bottom() + kTick + 2, width, fm.height()), Qt::AlignCenter,
                     label);
  }

  // The legend: a short line in each shown series' colour, then its name.
  int x = kMargin;
  int y = l.legendTop;
  const int rowWidth = rect.width() - 2 * kMargin;
  for (const auto& s : tab_.series_) {
    if (!s->shown) continue;
    const QString name = QString::fromStdString(tab_.SeriesName(*s));
    const int entry = kMarkerWidth + 4 + fm.horizontalAdvance(name) + 14;
    // The same wrapping as in Compute(), only with x starting at the margin instead of 0; if the
    // two differed, the rows would no longer fit the height reserved for them.
    if (x + entry > rowWidth + kMargin && x > kMargin) {
      x = kMargin;
      y += fm.height() + 2;
    }
    painter.setPen(QPen(s->colour, 2));
    const int middle = y + fm.height() / 2;
    painter.drawLine(rect.left() + x, middle, rect.left() + x + kMarkerWidth, middle);
    painter.setPen(kText);
    painter.drawText(QRect(rect.left() + x + kMarkerWidth + 4, y, entry, fm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, name);
    x += entry;
  }

  // Comes after the lines and labels so that its box lies on top; a picture for export includes
  // the cursor as well.
  PaintCursor(painter, l);
  // The rubber band belongs to a drag in the widget, so it is left out of exports; -1 means no
  // drag is under way.
  if (onScreen && bandFrom_ >= 0) {
    const int from = std::min(bandFrom_, bandTo_);
    const int to = std::max(bandFrom_, bandTo_);
    painter.setPen(QPen(QColor(0x33, 0x66, 0xcc), 1));
    painter.setBrush(QColor(0x33, 0x99, 0xff, 0x40));
    painter.drawRect(QRect(from, l.area.top(), to - from, l.area.height()));
  }
  painter.restore();
}

void TrendTab::Plot::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  Paint(painter, rect(), QString());
}

void TrendTab::Plot::resizeEvent(QResizeEvent* event) {
  // The layout depends on the size, but the runs are kept in time and value, so they need no
  // rebuilding here.
  QWidget::resizeEvent(event);
  Relayout();
}

void TrendTab::Plot::mousePressEvent(QMouseEvent* event) {
  const QRect& area = layout_.area;
  // A press in the margins starts the band at the nearest edge of the plot.
  const int x = std::clamp(static_cast<int>(event->position().x()), area.left(), area.right());
  if (event->button() == Qt::LeftButton) {
    bandFrom_ = bandTo_ = x;
    update();
    return;
  }
  if (event->button() == Qt::RightButton) {
    // Out by a factor of two around the middle, as the band's counterpart.
    const int64_t span = tab_.toMs_ - tab_.fromMs_;
    const int64_t middle = tab_.fromMs_ + span / 2;
    // A window from 1000 to 3000 has span 2000 and middle 2000, so it becomes 0 to 4000.
    tab_.ShowRange(middle - span, middle + span);
    return;
  }
  QWidget::mousePressEvent(event);
}

void TrendTab::Plot::mouseMoveEvent(QMouseEvent* event) {
  const QRect& area = layout_.area;
  const double x = event->position().x();
  if (bandFrom_ >= 0) {
    bandTo_ = std::clamp(static_cast<int>(x), area.left(), area.right());
    update();
  }
  // Only x is tested, so the cursor also follows the mouse above and below the plot, and during a
  // drag.
  if (area.width() > 1 && x >= area.left() && x <= area.left() + area.width()) {
    tab_.ShowCursorAt(TimeAt(x));
  }
}

void TrendTab::Plot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || bandFrom_ < 0) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  bandTo_ = std::clamp(static_cast<int>(event->position().x()), layout_.area.left(),
                       layout_.area.right());
  const int from = std::min(bandFrom_, bandTo_);
  const int to = std::max(bandFrom_, bandTo_);
  // The drag ends before the zoom is requested, so a repaint caused by the new range shows no
  // band; from and to already hold its ends.
  bandFrom_ = bandTo_ = -1;
  update();
  // A click without a drag is no zoom.
  if (to - from >= 3) tab_.ShowRange(TimeAt(from), TimeAt(to));
}

void TrendTab::Plot::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  tab_.HideCursor();
}

void TrendTab::Plot::wheelEvent(QWheelEvent* event) {
  // Wheel up pans with the same sign as the left arrow key.
  tab_.Pan(event->angleDelta().y() > 0 ? -kPanStep : kPanStep);
  event->accept();
}

void TrendTab::Plot::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    tab_.Pan(event->key() == Qt::Key_Left ? -kPanStep : kPanStep);
    return;
  }
  // Other keys go to the base class, so that parents can still handle them.
  QWidget::keyPressEvent(event);
}
