// SPDX-License-Identifier: GPL-3.0-or-later
// The Trend tab's exports of the visible window: the chart as PNG, its data as CSV.
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <cmath>
#include <map>

#include "model/value_text.hpp"
#include "platform/atomic_file.hpp"
#include "text/csv_field.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"
#include "ui/prompt.hpp"
#include "ui/trend_tab.hpp"
#include "ui/trend_tab_plot.hpp"

// Turns the visible window into CSV text or a PNG picture and writes it to a file the user picks.
// Each command asks for a path, stops without a message when it comes back empty, runs its export
// and reports the returned bool. The CSV reads the histories' samples directly, not the runs
// prepared for drawing, while the picture goes through the plot's own painting code.
std::string TrendTab::CsvText() const {
  std::vector<const Series*> shown;
  for (const auto& s : series_) {
    if (s->shown) shown.push_back(s.get());
  }
  // The values arrive together each cycle, so the series share their times; a series without
  // a value at a time (or a gap there) leaves its field empty.
  std::map<int64_t, std::vector<double>> rows;
  // The column is the position among the shown series, so the header loop below has to walk the
  // same list.
  for (size_t column = 0; column < shown.size(); ++column) {
    for (const TrendHistory::Point& p : shown[column]->history.Samples(fromMs_, toMs_)) {
      std::vector<double>& row = rows[p.timeMs];
      // Only a new row is filled with NaN; for a later series the size already fits and the stored
      // values stay. With two series and a time known only to the second, the row is {NaN, v} and
      // its line ends in ";;v".
      row.resize(shown.size(), std::numeric_limits<double>::quiet_NaN());
      row[column] = p.value;
    }
  }
  std::string out = Tr("Time (UTC)", "Zeit (UTC)");
  for (const Series* s : shown) {
    out += ';';
    const std::string& unit = s->detail.unit;
    const std::string name = SeriesName(*s);
    AppendCsvField(out, unit.empty() ? name : name + " [" + unit + "]");
  }
  out += '\n';
  for (const auto& [time, values] : rows) {
    AppendUtcDateTimeMillis(out, time);
    for (double v : values) {
      out += ';';
      // The separator is written even for NaN, so each line has the same number of fields.
      if (!std::isnan(v)) out += NumberText(v, NumberForm::Machine);
    }
    out += '\n';
  }
  return out;
}

bool TrendTab::ExportCsv(const std::filesystem::path& path) const {
  return platform::WriteFileAtomically(path, CsvText());
}

// The end repeats its date only when the window crosses midnight; within one day, 10:00:00 to
// 10:05:00 shows the date once, in front.
QString TrendTab::PngTitle() const {
  const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs_, Qt::LocalTime);
  const QDateTime to = QDateTime::fromMSecsSinceEpoch(toMs_, Qt::LocalTime);
  const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  QString range = from.toString(format) + QStringLiteral(" \u2013 ") +
                  to.toString(from.date() == to.date() ? QStringLiteral("HH:mm:ss") : format);
  if (structureName_.empty()) return range;
  return QString::fromStdString(structureName_) + ", " + range;
}

bool TrendTab::ExportPng(const std::filesystem::path& path) {
  QImage image(chartView->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // The title is not empty, so Paint() computes a separate layout for the image and leaves the one
  // on screen as it is.
  plot_->Paint(painter, image.rect(), PngTitle());
  painter.end();
  // Written beside the target and renamed, like every file of the program.
  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path.string())));
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!image.save(&file, "PNG")) {
    // Without this, commit() could put a half-written picture in place of an existing file.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

void TrendTab::ExportPngCommand() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("PNG files", "PNG-Dateien"), "*.png"}}, "png");
  if (path.isEmpty()) return;
  if (!ExportPng(PathOf(path))) {
    prompt_.Message(window(), Tr("PNG export failed.", "PNG-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("PNG exported.", "PNG exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}

void TrendTab::ExportCsvCommand() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("CSV files", "CSV-Dateien"), "*.csv"}}, "csv");
  if (path.isEmpty()) return;
  if (!ExportCsv(PathOf(path))) {
    prompt_.Message(window(), Tr("CSV export failed.", "CSV-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("CSV exported.", "CSV exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}
