// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/modbus_structure.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/trend_axis.hpp"
#include "monitoring/trend_history.hpp"

struct AppContext;
class Prompt;
class QComboBox;
class QPushButton;
class QTableWidget;

// A value axis of the plot as last laid out: its range (widened to round ticks), the units of
// its series as its title, and whether it is drawn at all.
struct TrendAxis {
  double min = 0;
  double max = 1;
  QString title;
  bool visible = false;
  std::vector<ValueTick> ticks;
};

// The "Trend" page: a live chart of the structure poll's values, one series per numeric detail,
// fed from the poll's results into a history of its own (TrendHistory). CHART details are shown
// at first; the list beside the chart switches the others on and puts each on the left or the
// right axis. The window follows now until the user zooms (rubber band; a right click zooms
// out) or pans (wheel, arrow keys); Live returns. Pause freezes the picture while the history keeps
// recording.
class TrendTab : public QWidget {
 public:
  // Milliseconds since 1970: where Live and a new span put the window's end. Readings are filed
  // at their cycle's read time (ShowPollResults), not at this clock's.
  using Clock = std::function<int64_t()>;
  enum ListColumn { kListName, kListUnit, kListAxis, kListColumnCount };

  struct Series {
    int32_t structureId = 0;
    std::string structureName;
    Modbus::ModbusDetail detail;  // as the poll started, with its scale and offset
    QColor colour;
    bool shown = false;
    bool right = false;  // on the right axis
    // Recorded only while shown, or always for a CHART detail: a history takes about 478 KiB
    // once it has a sample, so hundreds of polled values must not each hold one.
    TrendHistory history;
    // The drawn window, in milliseconds and values: one line per run of values between gaps.
    std::vector<QPolygonF> runs;
  };

  TrendTab(AppContext& context, Prompt& prompt, QWidget* parent = nullptr);
  ~TrendTab() override;

  void SetClock(Clock clock);
  // Commands 1081-1084: Live, Pause, PNG export, CSV export.
  void OnCommand(int id);
  // WM_APP_POLL_RESULTS with source 0, of one of the polled structures. A new set of details of
  // a structure (a detail added) rebuilds that structure's series; values are recorded even
  // while paused, into the histories of shown and CHART series only. A cycle's values are
  // filed together at its first reading's time, the time its MQTT data carries, so the series
  // of a structure share their times.
  void ShowPollResults(int32_t structureId, const std::vector<Modbus::PollingResult>& results);
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
    ShowPollResults(0, results);
  }

  // The time window: 0 = 1 min, 1 = 10 min, 2 = 1 h, 3 = 24 h; back to following now.
  void SetSpan(int index);
  // What a zoom or a pan does: shows [fromMs, toMs] and stops following now.
  void ShowRange(int64_t fromMs, int64_t toMs);
  // Moves the window by a fraction of its width, later for a positive one.
  void Pan(double fraction);
  void ReturnToLive();
  // Draws the visible window from the histories; also while paused.
  void Redraw();
  // The cursor line at a time, with each shown series' value there (CursorText).
  void ShowCursorAt(int64_t timeMs);

  // A series switched off that is no CHART detail lets its history go.
  void SetShown(int32_t detailId, bool shown);
  void SetRight(int32_t detailId, bool right);

  // The picture with a title line above the plot (PngTitle).
  bool ExportPng(const std::filesystem::path& path);
  // The polled structure's name and the window in local time: "Kessel, 2026-12-31 14:00:00 –
  // 14:01:00", the end's date only when it is another day.
  QString PngTitle() const;
  bool ExportCsv(const std::filesystem::path& path) const;
  // The CSV text of the visible window: time (UTC), then one column per shown series.
  std::string CsvText() const;

  const std::vector<std::unique_ptr<Series>>& series() const { return series_; }
  // What the list, the legend, the cursor and the CSV call a series: its detail's name, put
  // after its structure's ("Kessel / Temp") while series of several structures are charted,
  // since two structures may well have a detail of the same name.
  std::string SeriesName(const Series& s) const;
  const Series* FindSeries(int32_t detailId) const;
  bool live() const { return live_; }
  bool paused() const;
  int64_t windowFrom() const { return fromMs_; }
  int64_t windowTo() const { return toMs_; }
  QString cursorText() const { return cursorText_; }  // the cursor label's lines
  const TrendAxis& leftAxis() const { return axes_[0]; }
  const TrendAxis& rightAxis() const { return axes_[1]; }
  // Where the lines are drawn, in chartView's coordinates.
  QRect plotArea() const;

  QComboBox* const spanBox;
  QPushButton* const liveButton;
  QPushButton* const pauseButton;
  QPushButton* const pngButton;
  QPushButton* const csvButton;
  // The plot, drawn by the tab's own painter code: axes, grid, legend, lines, cursor; the
  // rubber band (left button), zoom out (right button), wheel and arrow keys act on it.
  QWidget* const chartView;
  QTableWidget* const seriesList;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Plot;

  void RebuildSeries(int32_t structureId, const std::vector<Modbus::PollingResult>& results);
  void FillList();
  void OnListClicked(int row, int column);
  void UpdateAxes();
  void HideCursor();
  Series* Find(int32_t detailId);
  int64_t SpanMs() const;
  int Columns() const;
  void ExportPngCommand();
  void ExportCsvCommand();

  AppContext& context_;
  Prompt& prompt_;
  Clock clock_;
  std::vector<std::unique_ptr<Series>> series_;
  // Per polled structure: the details of its last results, in order, and when they came.
  struct Polled {
    std::vector<int32_t> resultIds;
    int64_t lastResultsMs = 0;
    int64_t lastGapMs = 0;  // between its last two results
  };
  std::map<int32_t, Polled> polled_;
  std::string structureName_;       // of the charted structures, for the PNG's title
  bool severalStructures_ = false;  // the series are of more than one structure
  Plot* plot_ = nullptr;
  // Left and right; the data's own range on each (before the widening to round ticks).
  TrendAxis axes_[2];
  double dataLow_[2] = {0, 0};
  double dataHigh_[2] = {0, 0};
  QString cursorText_;
  bool live_ = true;
  bool fillingList_ = false;
  int64_t fromMs_ = 0;
  int64_t toMs_ = 0;
  int64_t cursorMs_ = -1;  // none
  int64_t drawnAtMs_ = 0;  // the window's end when it was last drawn
};
