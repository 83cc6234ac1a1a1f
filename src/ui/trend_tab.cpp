// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/trend_tab.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/structure_store.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/live_value_delegate.hpp"
#include "ui/prompt.hpp"
#include "ui/report_list.hpp"
#include "ui/trend_tab_plot.hpp"

namespace {

// Files poll results into a history per charted value and decides which values and which stretch
// of time the plot shows. ShowPollResults is the way in: it rebuilds a structure's series when its
// details change, appends the readings and moves the window while following now. The list is
// refilled from series_, and its row numbers are indices into it, so a change of order or state
// must be followed by FillList. ReturnToLive and ShowRange set the window's ends together with
// live_, then redraw. The spans are indexed by the position in spanBox.
constexpr int64_t kSpansMs[] = {60'000, 600'000, 3'600'000, 86'400'000};

// RebuildSeries makes no series for text and raw details, so Find returns null for their results.
bool Chartable(const Modbus::ModbusDetail& d) {
  return d.dataType != Modbus::DataType::STRING && d.dataType != Modbus::DataType::RAW;
}

// The value the Live Values table shows, as a number; a gap for a failed read.
double ChartValue(const Modbus::PollingResult& r, const Modbus::ModbusDetail& d) {
  return ScaledValue(r, d).value_or(std::numeric_limits<double>::quiet_NaN());
}

QColor Palette(size_t index) {
  static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                   QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                   QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                   QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                                   QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};
  // The colours repeat after ten: index 10 gets the first one again.
  return colours[index % std::size(colours)];
}

QPixmap Swatch(const QColor& colour) {
  QPixmap pixmap(12, 12);
  pixmap.fill(colour);
  return pixmap;
}

QString AxisText(bool right) {
  return right ? Tr("Right", "Rechts") : Tr("Left", "Links");
}

QPushButton* Button(const QString& text, int id) {
  return WithId(new QPushButton(text), id);
}

QTableWidget* SeriesTable() {
  auto* table = WithId(new QTableWidget(0, TrendTab::kListColumnCount), kIdTrendSeriesList);
  table->setHorizontalHeaderLabels({"Name", Tr("Unit", "Einheit"), Tr("Axis", "Achse")});
  SetUpReportList(*table,
                  {{120, nullptr}, {50, Tr("Unit", "Einheit")}, {50, Tr("Right", "Rechts")}});
  table->horizontalHeader()->setSectionResizeMode(TrendTab::kListName, QHeaderView::Stretch);
  table->setMinimumWidth(180);
  return table;
}

}  // namespace

TrendTab::TrendTab(AppContext& context, Prompt& prompt, QWidget* parent)
    : QWidget(parent),
      spanBox(WithId(new QComboBox, kIdTrendSpan)),
      liveButton(Button("Live", kIdTrendLive)),
      pauseButton(Button("Pause", kIdTrendPause)),
      pngButton(Button("PNG-Export", kIdTrendExportPng)),
      csvButton(Button("CSV-Export", kIdTrendExportCsv)),
      chartView(WithId(new Plot(*this), kIdTrendChart)),
      seriesList(SeriesTable()),
      context_(context),
      prompt_(prompt),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
  spanBox->addItems(
      {Tr("1 min", "1 Min."), Tr("10 min", "10 Min."), Tr("1 h", "1 Std."), Tr("24 h", "24 Std.")});
  pauseButton->setCheckable(true);

  // The same object as chartView, kept under its own type for use inside the tab.
  plot_ = static_cast<Plot*>(chartView);
  chartView->setMinimumSize(240, 160);

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(Tr("Window:", "Zeitfenster:")));
  controls->addWidget(spanBox);
  controls->addWidget(liveButton);
  controls->addWidget(pauseButton);
  controls->addStretch(1);
  controls->addWidget(pngButton);
  controls->addWidget(csvButton);

  auto* body = new QHBoxLayout;
  body->addWidget(chartView, 3);
  body->addWidget(seriesList, 1);

  // The widgets placed in these layouts become children of this page, which deletes them with
  // itself.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 8, 8, 8);
  page->setSpacing(6);
  page->addLayout(controls);
  page->addLayout(body, 1);

  // activated reports a user's choice only, so the setCurrentIndex in SetSpan does not come back
  // here.
  connect(spanBox, &QComboBox::activated, this, [this](int index) { SetSpan(index); });
  connect(seriesList, &QTableWidget::cellClicked, this,
          [this](int row, int column) { OnListClicked(row, column); });
  connect(seriesList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // itemChanged does not tell a user's tick from a change made by code; fillingList_ holds off
    // those that FillList makes.
    if (fillingList_ || item->column() != kListName) return;
    const size_t row = static_cast<size_t>(item->row());
    if (row < series_.size()) SetShown(series_[row]->detail.id, item->checkState() == Qt::Checked);
  });
  // Ends in a Redraw by way of ReturnToLive, so it comes after the widgets and plot_ are in place.
  SetSpan(0);
}

TrendTab::~TrendTab() {
  // The plot paints from this object's members: it goes first.
  delete plot_;
}

void TrendTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Cycles that came while the page was hidden were recorded but did not move the window. A
  // following window catches up with now; a zoomed or paused one is drawn where it stands.
  if (live_ && !paused()) {
    ReturnToLive();
  } else {
    Redraw();
  }
}

void TrendTab::SetClock(Clock clock) {
  clock_ = std::move(clock);
  // The window's ends came from the old clock, so a following window is set anew; a zoomed one
  // keeps its range.
  if (live_) SetSpan(spanBox->currentIndex());
}

void TrendTab::OnCommand(int id) {
  switch (id) {
    case kIdTrendLive:
      ReturnToLive();
      break;
    case kIdTrendPause:
      // The button is checkable: its click has toggled it already. Resuming catches up with now.
      if (paused()) break;
      // A window zoomed or panned before or during the pause has live_ off and keeps its range.
      if (live_) {
        ReturnToLive();
      } else {
        Redraw();
      }
      break;
    case kIdTrendExportPng:
      ExportPngCommand();
      break;
    case kIdTrendExportCsv:
      ExportCsvCommand();
      break;
    default:
      break;
  }
}

bool TrendTab::paused() const {
  return pauseButton->isChecked();
}

// Ids are unique within series_ because RebuildSeries skips one that is already there.
TrendTab::Series* TrendTab::Find(int32_t detailId) {
  for (const auto& s : series_) {
    if (s->detail.id == detailId) return s.get();
  }
  return nullptr;
}

const TrendTab::Series* TrendTab::FindSeries(int32_t detailId) const {
  // Find only reads, and its result goes out as const, so one search serves both forms.
  return const_cast<TrendTab*>(this)->Find(detailId);
}

namespace {

// Decides which series hold a history: ShowPollResults appends to these alone, and SetShown
// empties one that no longer qualifies.
bool Recorded(const TrendTab::Series& s) {
  return s.shown || s.detail.widgetType == Modbus::WidgetType::CHART;
}

}  // namespace

void TrendTab::ShowPollResults(int32_t structureId,
                               const std::vector<Modbus::PollingResult>& results) {
  // The clock stands in only when there is no reading to take the time from.
  const int64_t now = results.empty() ? clock_() : results.front().timestampMs;
  // The first call for a structure creates the entry with zero times, which the gap check below
  // takes as no earlier cycle.
  Polled& polled = polled_[structureId];
  // Every cycle brings the same details in the same order, until the structure changes.
  bool same = results.size() == polled.resultIds.size();
  for (size_t i = 0; same && i < results.size(); ++i) {
    same = results[i].detailId == polled.resultIds[i];
  }
  if (!same) {
    polled.resultIds.clear();
    for (const Modbus::PollingResult& r : results) polled.resultIds.push_back(r.detailId);
    RebuildSeries(structureId, results);
  }
  // Results far later than the cycle before (the poll was stopped, or stalled) are not joined
  // to the earlier ones by a line: a gap goes between them.
  const int64_t sinceLast = now - polled.lastResultsMs;
  // With cycles 1000 ms apart the limit is 3 * 1000 + 1000 = 4000 ms: 4000 is still joined, 4001
  // gets a gap. A usual interval is known only from the third cycle on, since lastGapMs needs two.
  if (polled.lastResultsMs != 0 && polled.lastGapMs > 0 &&
      sinceLast > 3 * polled.lastGapMs + 1000) {
    for (const auto& s : series_) {
      if (s->structureId == structureId && Recorded(*s)) {
        // The NaN is put 1 ms after the last reading, which keeps the history in time order: the
        // new reading is more than 1000 ms later.
        s->history.Append(polled.lastResultsMs + 1, std::numeric_limits<double>::quiet_NaN());
      }
    }
  }
  polled.lastGapMs = polled.lastResultsMs != 0 ? sinceLast : 0;
  polled.lastResultsMs = now;
  for (const Modbus::PollingResult& r : results) {
    Series* s = Find(r.detailId);
    if (s != nullptr && Recorded(*s)) s->history.Append(now, ChartValue(r, s->detail));
  }
  // Following now, the picture moves by one pixel column per span / columns: a wide window is
  // drawn again only when now has moved by a column, not on every cycle.
  // A hidden page is not drawn; showing it draws it.
  if (live_ && !paused() && isVisible() && now - drawnAtMs_ >= SpanMs() / Columns()) {
    // At 600 columns a 1 min window moves every 100 ms at the soonest, a 24 h window every 144 s.
    fromMs_ = now - SpanMs();
    toMs_ = now;
    Redraw();
  }
}

// Sets this structure's series aside, takes them back or makes new ones in the order of the
// results, then sorts, renames and refills the list. What is still in old at the end is destroyed
// with its history, so a detail that left the results starts empty if it returns.
void TrendTab::RebuildSeries(int32_t structureId,
                             const std::vector<Modbus::PollingResult>& results) {
  // The other structures' series stay as they are; this structure's follow its results.
  std::vector<std::unique_ptr<Series>> old;
  std::vector<std::unique_ptr<Series>> kept;
  for (auto& s : series_) {
    (s->structureId == structureId ? old : kept).push_back(std::move(s));
  }
  // Until this line series_ holds only moved-from pointers, and Find, which the loop below calls,
  // would dereference them.
  series_ = std::move(kept);
  for (const Modbus::PollingResult& r : results) {
    // A copy, so later edits in the store do not reach the series until the next rebuild. The
    // first structure holding the id wins.
    std::optional<Modbus::ModbusDetail> detail;
    for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
      for (const Modbus::ModbusDetail& d : s.details) {
        if (d.id == r.detailId && !detail) detail = d;
      }
    }
    // The Find also drops a detail that comes twice in the results or is already charted for
    // another structure.
    if (!detail || !Chartable(*detail) || Find(detail->id) != nullptr) continue;
    std::unique_ptr<Series> series;
    for (auto& o : old) {
      // A detail charted before keeps its history, colour and place.
      if (o && o->detail.id == r.detailId) series = std::move(o);
    }
    if (!series) {
      series = std::make_unique<Series>();
      // Counts the series of other structures too: with 3 of them kept, the first new one takes
      // colour 3.
      series->colour = Palette(series_.size());
    }
    // Must be read before series->detail is replaced below.
    const bool wasKnown = series->detail.id == detail->id;
    series->structureId = structureId;
    if (const Modbus::ModbusStructure* owner = context_.structures.FindStructure(structureId)) {
      series->structureName = owner->name;
    }
    series->detail = *detail;
    series_.push_back(std::move(series));
    // SetShown searches series_, so the series has to be in it by now. Known series are left out,
    // or a rebuild would switch a CHART detail back on after the user had switched it off.
    if (!wasKnown && detail->widgetType == Modbus::WidgetType::CHART) {
      SetShown(detail->id, true);
    }
  }
  // Grouped by structure in the order of the structure list, whichever structure's results
  // came first.
  const auto place = [this](int32_t id) {
    const auto& list = context_.structures.structures();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == id) return i;
    }
    // A structure missing from the list sorts behind those in it.
    return list.size();
  };
  // The stable sort keeps the order of the results within a structure.
  std::stable_sort(series_.begin(), series_.end(), [&](const auto& a, const auto& b) {
    return place(a->structureId) < place(b->structureId);
  });
  structureName_.clear();
  // Has to be settled before FillList, whose SeriesName reads it. With no series the predicate is
  // not called, so front is not touched.
  severalStructures_ = std::any_of(series_.begin(), series_.end(), [this](const auto& s) {
    return s->structureId != series_.front()->structureId;
  });
  std::vector<int32_t> named;
  for (const auto& series : series_) {
    if (std::find(named.begin(), named.end(), series->structureId) != named.end()) continue;
    named.push_back(series->structureId);
    // Goes by detail id, not by structureId, so it can also name series filed under structure 0 by
    // the one-argument ShowPollResults.
    for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
      bool has = false;
      for (const Modbus::ModbusDetail& d : s.details) has = has || d.id == series->detail.id;
      if (!has) continue;
      if (!structureName_.empty()) structureName_ += ", ";
      structureName_ += s.name;
      break;
    }
  }
  FillList();
  UpdateAxes();
}

void TrendTab::FillList() {
  fillingList_ = true;
  seriesList->setRowCount(static_cast<int>(series_.size()));
  for (size_t i = 0; i < series_.size(); ++i) {
    const Series& s = *series_[i];
    const int row = static_cast<int>(i);
    auto* name = new QTableWidgetItem(Swatch(s.colour), QString::fromStdString(SeriesName(s)));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setToolTip(Tr("Structure: ", "Struktur: ") + QString::fromStdString(s.structureName));
    name->setCheckState(s.shown ? Qt::Checked : Qt::Unchecked);
    // The table takes ownership of the item and deletes the one it replaces, so no item pointer
    // may be kept across a refill.
    seriesList->setItem(row, kListName, name);
    auto* unit = new QTableWidgetItem(QString::fromStdString(s.detail.unit));
    unit->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    seriesList->setItem(row, kListUnit, unit);
    // A hidden series shows no side, and OnListClicked ignores clicks on it.
    auto* axis = new QTableWidgetItem(s.shown ? AxisText(s.right) : QString());
    axis->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    axis->setToolTip(Tr("Click to change the axis", "Klicken, um die Achse zu wechseln"));
    seriesList->setItem(row, kListAxis, axis);
  }
  fillingList_ = false;
}

std::string TrendTab::SeriesName(const Series& s) const {
  if (!severalStructures_) return s.detail.name;
  return s.structureName + " / " + s.detail.name;
}

void TrendTab::OnListClicked(int row, int column) {
  if (column != kListAxis || row < 0 || static_cast<size_t>(row) >= series_.size()) return;
  const Series& s = *series_[static_cast<size_t>(row)];
  if (s.shown) SetRight(s.detail.id, !s.right);
}

void TrendTab::SetShown(int32_t detailId, bool shown) {
  Series* s = Find(detailId);
  if (s == nullptr || s->shown == shown) return;
  if (shown) {
    // By order of selection: a unit already shown keeps its side; the first unit goes left,
    // the second right, and so on in turn.
    int units = 0;
    std::vector<std::string> seen;
    bool sideOfUnit = false;
    bool unitShown = false;
    for (const auto& o : series_) {
      if (!o->shown) continue;
      // The first shown series with this unit, in list order, sets the side, even if others of the
      // unit were moved across.
      if (o->detail.unit == s->detail.unit && !unitShown) {
        unitShown = true;
        sideOfUnit = o->right;
      }
      if (std::find(seen.begin(), seen.end(), o->detail.unit) == seen.end()) {
        seen.push_back(o->detail.unit);
        ++units;
      }
    }
    // units counts the distinct units shown without this series: with one, 1 % 2 puts a new unit
    // on the right; with two, 2 % 2 puts it on the left.
    s->right = unitShown ? sideOfUnit : units % 2 == 1;
  }
  s->shown = shown;
  // Recorded reads shown, so the flag has to be set first.
  if (!Recorded(*s)) s->history = TrendHistory();
  FillList();
  Redraw();
}

// Moves this series alone; others of the same unit stay on their side.
void TrendTab::SetRight(int32_t detailId, bool right) {
  Series* s = Find(detailId);
  if (s == nullptr) return;
  s->right = right;
  FillList();
  Redraw();
}

void TrendTab::SetSpan(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSpansMs))) return;
  if (spanBox->currentIndex() != index) spanBox->setCurrentIndex(index);
  // Runs even when the span is unchanged, so choosing the same one again ends a zoom.
  ReturnToLive();
}

int64_t TrendTab::SpanMs() const {
  // A box without a selection reports -1, which counts as the first span.
  const int index = std::max(spanBox->currentIndex(), 0);
  return kSpansMs[static_cast<size_t>(index)];
}

// Leaves the pause button alone: while paused, the window jumps to now once and then stands still.
void TrendTab::ReturnToLive() {
  live_ = true;
  toMs_ = clock_();
  fromMs_ = toMs_ - SpanMs();
  Redraw();
}

void TrendTab::ShowRange(int64_t fromMs, int64_t toMs) {
  // An empty or reversed range changes nothing, and a following window goes on following.
  if (toMs <= fromMs) return;
  live_ = false;
  fromMs_ = fromMs;
  toMs_ = toMs;
  Redraw();
}

void TrendTab::Pan(double fraction) {
  // Both ends move by the same amount, so the width stays: 0.25 of a 60,000 ms window is 15,000 ms
  // later, -0.25 as much earlier. Going through ShowRange, a pan also stops the following.
  const auto shift = static_cast<int64_t>(static_cast<double>(toMs_ - fromMs_) * fraction);
  ShowRange(fromMs_ + shift, toMs_ + shift);
}
