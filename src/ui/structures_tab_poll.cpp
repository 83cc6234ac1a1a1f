// SPDX-License-Identifier: GPL-3.0-or-later
// The Structures tab's polling and recording row and its Live Values table.
#include "ui/structures_tab.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <optional>

#include "monitoring/structure_export.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/live_value_delegate.hpp"
#include "ui/local_time.hpp"
#include "ui/prompt.hpp"

namespace {

// What the Value cell's delegate draws for an LED or GAUGE detail; only a changed role repaints.
void ShowAsWidget(QTableWidgetItem* item, const Modbus::PollingResult& result,
                  const Modbus::ModbusDetail& detail) {
  const auto set = [item](int role, const QVariant& value) {
    if (item->data(role) != value) item->setData(role, value);
  };
  const bool drawn = detail.widgetType == Modbus::WidgetType::LED ||
                     detail.widgetType == Modbus::WidgetType::GAUGE;
  set(LiveValueDelegate::kWidgetRole, drawn ? static_cast<int>(detail.widgetType) : 0);
  if (!drawn) return;
  const std::optional<double> value = ScaledValue(result, detail);
  set(LiveValueDelegate::kNumberRole, value ? QVariant(*value) : QVariant());
  set(LiveValueDelegate::kLowRole, detail.alarmLow);
  set(LiveValueDelegate::kHighRole, detail.alarmHigh);
}

}  // namespace

void StructuresTab::StartPoll() {
  std::optional<StructPollPlan> plan =
      context_.structurePoll.PlanStructPoll(intervalEdit->text().toStdString());
  if (!plan) {
    Notice(Tr("Please select a structure with details.", "Bitte Struktur mit Details auswählen."),
           Tr("Notice", "Hinweis"));
    return;
  }
  // The connect may wait for its time-out: it runs on the request worker, the window stays.
  startButton->setEnabled(false);
  startingStructure_ = plan->structure;
  submit_([&poll = context_.structurePoll, plan = std::move(*plan)] {
    RequestResult r;
    r.kind = RequestResult::StartStructPoll;
    r.pollStart = poll.StartPlannedPoll(plan);
    return r;
  });
}

void StructuresTab::ShowStartResult(const RequestResult& result) {
  switch (result.pollStart) {
    case StructPollStart::NoStructureWithDetails:
    case StructPollStart::ConnectionFailed:
      startButton->setEnabled(true);
      prompt_.Message(
          window(),
          Tr("Connection to structure failed.", "Verbindung zur Struktur fehlgeschlagen."),
          Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      return;
    case StructPollStart::ThreadNotStarted:
      startButton->setEnabled(true);
      prompt_.Message(window(),
                      Tr("Polling could not be started.", "Polling konnte nicht gestartet werden."),
                      Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      return;
    case StructPollStart::Started:
      break;
  }
  stopButton->setEnabled(true);
  FillLiveRows(startingStructure_);
}

void StructuresTab::FillLiveRows(const Modbus::ModbusStructure& structure) {
  liveDetails_.clear();
  liveValues->clearSelection();
  liveValues->setRowCount(static_cast<int>(structure.details.size()));
  int row = 0;
  for (const Modbus::ModbusDetail& d : structure.details) {
    liveDetails_[d.id] = d;
    SetLiveCell(row, kLiveName, QString::fromStdString(d.name));
    SetLiveCell(row, kLiveValue, {});
    SetLiveCell(row, kLiveUnit, QString::fromStdString(d.unit));
    SetLiveCell(row, kLiveStatus, {});
    SetLiveCell(row, kLiveTime, {});
    ++row;
  }
  liveValues->scrollToTop();
}

void StructuresTab::SetLiveCell(int row, int column, const QString& text) {
  QTableWidgetItem* item = liveValues->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    liveValues->setItem(row, column, item);
    return;
  }
  // Only a changed cell is repainted; the rows stay, and with them scroll position and selection.
  if (item->text() != text) item->setText(text);
}

void StructuresTab::StopPoll() {
  context_.structurePoll.StopStructPoll();
  startButton->setEnabled(true);
  stopButton->setEnabled(false);
}

void StructuresTab::ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
  const int count = static_cast<int>(results.size());
  // Each row shows its reading's time; the readings of a cycle mostly share their second, whose
  // text is made once.
  int64_t shownSecond = 0;
  QString time;
  // A cycle normally brings every detail again: the row count changes only when it does not.
  if (liveValues->rowCount() != count) liveValues->setRowCount(count);
  for (int row = 0; row < count; ++row) {
    const Modbus::PollingResult& r = results[static_cast<size_t>(row)];
    const auto known = liveDetails_.find(r.detailId);
    const Modbus::ModbusDetail* detail = known != liveDetails_.end() ? &known->second : nullptr;
    const std::string unit = detail != nullptr ? detail->unit : std::string();
    const bool read = r.ok && r.error.empty();
    SetLiveCell(row, kLiveName, QString::fromStdString(r.detailName));
    // A failed read has no current value: none is shown, rather than the last good one.
    // The unit has a column of its own.
    SetLiveCell(row, kLiveValue, read ? QString::fromStdString(r.valueText) : QString());
    if (detail != nullptr) ShowAsWidget(liveValues->item(row, kLiveValue), r, *detail);
    SetLiveCell(row, kLiveUnit, QString::fromStdString(unit));
    SetLiveCell(row, kLiveStatus,
                read              ? QStringLiteral("OK")
                : r.error.empty() ? QString(Tr("Read error", "Lesefehler"))
                                  : QString::fromStdString(r.error));
    const int64_t second = r.timestampMs >= 0 ? r.timestampMs / 1000 : (r.timestampMs - 999) / 1000;
    if (time.isEmpty() || second != shownSecond) {
      time = LocalTimeOfDay(r.timestampMs, false);
      shownSecond = second;
    }
    SetLiveCell(row, kLiveTime, time);
  }
}

void StructuresTab::ToggleRecording() {
  const bool on = context_.recording.ToggleRecording();
  recordButton->setText(on ? Tr("Stop recording", "Aufzeichnung stoppen")
                           : Tr("Record", "Aufzeichnen"));
}

void StructuresTab::ExportCsv() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("CSV files", "CSV-Dateien"), "*.csv"}}, "csv");
  if (path.isEmpty()) return;
  if (!context_.recording.ExportCsv(PathOf(path))) {
    prompt_.Message(window(), Tr("CSV export failed.", "CSV-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("CSV exported.", "CSV exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}

void StructuresTab::ExportJson() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("JSON files", "JSON-Dateien"), "*.json"}}, "json");
  if (path.isEmpty()) return;
  if (!ExportStructuresJson(context_.structures, PathOf(path))) {
    prompt_.Message(window(), Tr("JSON export failed.", "JSON-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("JSON exported.", "JSON exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}
