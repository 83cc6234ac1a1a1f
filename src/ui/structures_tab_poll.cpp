// SPDX-License-Identifier: GPL-3.0-or-later
// The Structures tab's polling and recording row and its Live Values table.
#include "ui/structures_tab.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <optional>

#include "monitoring/structure_export.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/live_value_delegate.hpp"
#include "ui/local_time.hpp"
#include "ui/prompt.hpp"
#include "ui/structure_lists.hpp"

namespace {

// What the Value cell's delegate draws for an LED or GAUGE detail; only a changed role repaints.
void ShowAsWidget(QTableWidgetItem* item, const Modbus::PollingResult& result,
                  const Modbus::ModbusDetail& detail) {
  const auto set = [item](int role, const QVariant& value) {
    if (item->data(role) != value) item->setData(role, value);
  };
  // Other widget types write 0 to the widget role, so a cell that was an LED or GAUGE before loses
  // that mark; the number and limit roles are left as they were.
  const bool drawn = detail.widgetType == Modbus::WidgetType::LED ||
                     detail.widgetType == Modbus::WidgetType::GAUGE;
  set(LiveValueDelegate::kWidgetRole, drawn ? static_cast<int>(detail.widgetType) : 0);
  if (!drawn) return;
  // With no scaled value an invalid QVariant replaces the number, so the cell does not keep the
  // one from the last good reading.
  const std::optional<double> value = ScaledValue(result, detail);
  set(LiveValueDelegate::kNumberRole, value ? QVariant(*value) : QVariant());
  set(LiveValueDelegate::kLowRole, detail.alarmLow);
  set(LiveValueDelegate::kHighRole, detail.alarmHigh);
}

}  // namespace

// Plans on the calling thread, then hands the connecting to the request worker; ShowStartResult
// completes the start. Without a plan it returns before any button or member has changed.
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
  const int32_t id = plan->structure.id;
  // Copied before the lambda below moves the plan away. ShowStartResult builds the live rows from
  // this copy, and until it erases the entry ShowPolling keeps Start disabled for this structure.
  starting_[id] = plan->structure;
  // The job runs off the window's thread, so it captures the poll object and its own plan but
  // neither this nor a widget. Whatever it has to say travels back in the RequestResult.
  submit_([&poll = context_.structurePoll, plan = std::move(*plan), id] {
    RequestResult r;
    r.kind = RequestResult::StartStructPoll;
    r.pollStructureId = id;
    r.pollStart = poll.StartPlannedPoll(plan, &r.text);
    return r;
  });
}

// Submits one job per structure, each with its own plan but all with the interval text read once
// here. With structures 1, 2 and 3, where 1 polls already and 2 has no details, only 3 is
// submitted.
void StructuresTab::StartAll() {
  const std::string interval = intervalEdit->text().toStdString();
  bool any = false;
  for (const Modbus::ModbusStructure& s : context_.structures.structures()) {
    // A start in flight may not count as polling yet, so starting_ is checked as well; otherwise a
    // second click would submit the same structure twice.
    if (context_.structurePoll.IsPolling(s.id) || starting_.count(s.id) != 0) continue;
    std::optional<StructPollPlan> plan = context_.structurePoll.PlanFor(s.id, interval);
    if (!plan) continue;  // no details
    any = true;
    starting_[s.id] = plan->structure;
    // The id is copied because s refers into the store, which may have changed by the time the job
    // runs.
    submit_([&poll = context_.structurePoll, plan = std::move(*plan), id = s.id] {
      RequestResult r;
      r.kind = RequestResult::StartStructPoll;
      r.pollStructureId = id;
      r.pollStart = poll.StartPlannedPoll(plan, &r.text);
      return r;
    });
  }
  if (!any && context_.structurePoll.PollingIds().empty()) {
    Notice(Tr("Please select a structure with details.", "Bitte Struktur mit Details auswählen."),
           Tr("Notice", "Hinweis"));
  }
}

// Takes the finished start out of starting_ before looking at its outcome, because ShowPolling and
// showNotices both read that map: a failed start left in it would keep Start disabled and hold the
// notices back.
void StructuresTab::ShowStartResult(const RequestResult& result) {
  const auto found = starting_.find(result.pollStructureId);
  Modbus::ModbusStructure structure;
  if (found != starting_.end()) {
    structure = found->second;
    starting_.erase(found);
  }
  if (!result.text.empty()) linkNotices_ << QString::fromStdString(result.text);
  // Polls that share a line but not its settings: said once, when the last start is back.
  const auto showNotices = [this] {
    // With three starts under way, the first two results return here and the third shows the texts
    // of all three, one per line.
    if (!starting_.empty() || linkNotices_.isEmpty()) return;
    const QString text = linkNotices_.join("\n");
    // Emptied before the notice is shown, so a result handled while it is open cannot repeat these
    // lines.
    linkNotices_.clear();
    Notice(text, Tr("Notice", "Hinweis"));
  };
  // The failure cases return without touching the Live Values table; only Started goes on to fill
  // rows.
  switch (result.pollStart) {
    case StructPollStart::NoStructureWithDetails:
    case StructPollStart::ConnectionFailed:
      prompt_.Message(
          window(),
          Tr("Connection to structure failed.", "Verbindung zur Struktur fehlgeschlagen."),
          Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      ShowPolling();
      showNotices();
      return;
    case StructPollStart::ThreadNotStarted:
      prompt_.Message(window(),
                      Tr("Polling could not be started.", "Polling konnte nicht gestartet werden."),
                      Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      ShowPolling();
      showNotices();
      return;
    case StructPollStart::Started:
      break;
  }
  // 0 counts as no structure, as in editMode, so a result without an entry in starting_ adds no
  // rows here.
  if (structure.id != 0) FillLiveRows(structure);
  ShowPolling();
  showNotices();
}

// Takes the polling ids once, so that the column and both buttons show the same state. Call it
// after each change to the polls or to starting_.
void StructuresTab::ShowPolling() {
  const std::vector<int32_t> polling = context_.structurePoll.PollingIds();
  const auto polls = [&](int32_t id) {
    return std::find(polling.begin(), polling.end(), id) != polling.end();
  };
  for (int row = 0; row < structureList->rowCount(); ++row) {
    const QString mark = polls(ListRowId(structureList, row)) ? Tr("yes", "ja") : QString();
    QTableWidgetItem* item = structureList->item(row, kPollingColumn);
    // A row may have no item in this column yet. The flags leave out editing, and the table owns
    // the item once it is set.
    if (item == nullptr) {
      item = new QTableWidgetItem(mark);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      structureList->setItem(row, kPollingColumn, item);
    } else if (item->text() != mark) {
      item->setText(mark);
    }
  }
  // Start for the selected structure unless it polls or is starting; Stop while any polls.
  const int32_t selected = context_.structures.SelectedStructureId;
  startButton->setEnabled(!polls(selected) && starting_.count(selected) == 0);
  stopButton->setEnabled(!polling.empty());
}

// Adds up the row counts of the groups in front. With groups of 3, 4 and 1 rows, the second starts
// at row 3 and the third at row 7. This holds only while liveGroups_ and the table change
// together.
int StructuresTab::LiveStart(int32_t structureId) const {
  int start = 0;
  for (const auto& [id, rows] : liveGroups_) {
    if (id == structureId) return start;
    start += rows;
  }
  return -1;
}

void StructuresTab::FillLiveRows(const Modbus::ModbusStructure& structure) {
  liveValues->clearSelection();
  const int count = static_cast<int>(structure.details.size());
  int start = LiveStart(structure.id);
  if (start < 0) {
    start = liveValues->rowCount();
    // Entered with 0 rows so that the loop below does the inserting and the count always matches
    // the table.
    liveGroups_.emplace_back(structure.id, 0);
  }
  for (auto& [id, rows] : liveGroups_) {
    if (id != structure.id) continue;
    // rows is a reference into liveGroups_, so the loops keep the stored count in step. Inserting
    // right behind the group pushes later groups down; removing goes from its end, so a group at
    // row 3 shrinking from 4 rows to 2 loses row 6, then row 5.
    for (; rows < count; ++rows) liveValues->insertRow(start + rows);
    for (; rows > count; --rows) liveValues->removeRow(start + rows - 1);
  }
  const QString name = QString::fromStdString(structure.name);
  int row = start;
  for (const Modbus::ModbusDetail& d : structure.details) {
    // ShowPollResults takes units, widget types and limits from this copy, so a later edit in the
    // store does not reach the rows until the structure is started again.
    liveDetails_[d.id] = d;
    SetLiveCell(row, kLiveName, QString::fromStdString(d.name));
    SetLiveCell(row, kLiveValue, {});
    SetLiveCell(row, kLiveUnit, QString::fromStdString(d.unit));
    SetLiveCell(row, kLiveStatus, {});
    SetLiveCell(row, kLiveTime, {});
    SetLiveCell(row, kLiveStructure, name);
    ++row;
  }
}

// Creates the item on first use, which is why ShowPollResults can fetch the Value item without a
// null check after calling this.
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
  // The selected structure when it polls; otherwise every poll.
  const int32_t selected = context_.structures.SelectedStructureId;
  if (context_.structurePoll.IsPolling(selected)) {
    context_.structurePoll.StopStructure(selected);
  } else {
    context_.structurePoll.StopStructPoll();
  }
  // Only the marks and buttons change; the Live Values rows stay with their last readings.
  ShowPolling();
}

void StructuresTab::ShowPollResults(int32_t structureId,
                                    const std::vector<Modbus::PollingResult>& results) {
  const int count = static_cast<int>(results.size());
  int start = LiveStart(structureId);
  if (start < 0) {
    // A structure started elsewhere (tests, the CLI's core): a group of its own at the end.
    start = liveValues->rowCount();
    liveGroups_.emplace_back(structureId, 0);
  }
  // A cycle normally brings every detail again: the row count changes only when it does not.
  for (auto& [id, rows] : liveGroups_) {
    if (id != structureId) continue;
    for (; rows < count; ++rows) liveValues->insertRow(start + rows);
    for (; rows > count; --rows) liveValues->removeRow(start + rows - 1);
  }
  // The name comes from the store on each call, so a rename shows with the next results; a
  // structure no longer found there gets an empty name.
  const Modbus::ModbusStructure* structure = context_.structures.FindStructure(structureId);
  const QString name = structure ? QString::fromStdString(structure->name) : QString();
  // Each row shows its reading's time; the readings of a cycle mostly share their second, whose
  // text is made once.
  int64_t shownSecond = 0;
  QString time;
  for (int i = 0; i < count; ++i) {
    const int row = start + i;
    const Modbus::PollingResult& r = results[static_cast<size_t>(i)];
    const auto known = liveDetails_.find(r.detailId);
    const Modbus::ModbusDetail* detail = known != liveDetails_.end() ? &known->second : nullptr;
    const std::string unit = detail != nullptr ? detail->unit : std::string();
    // A result counts as read only when ok is set and there is no error text; a failure without
    // text gets the general wording in Status.
    const bool read = r.ok && r.error.empty();
    SetLiveCell(row, kLiveName, QString::fromStdString(r.detailName));
    // A failed read has no current value: none is shown, rather than the last good one.
    // The unit has a column of its own.
    SetLiveCell(row, kLiveValue, read ? QString::fromStdString(r.valueText) : QString());
    // Must follow the SetLiveCell call for the Value column, which makes sure the item exists.
    if (detail != nullptr) ShowAsWidget(liveValues->item(row, kLiveValue), r, *detail);
    SetLiveCell(row, kLiveUnit, QString::fromStdString(unit));
    SetLiveCell(row, kLiveStatus,
                read              ? QStringLiteral("OK")
                : r.error.empty() ? QString(Tr("Read error", "Lesefehler"))
                                  : QString::fromStdString(r.error));
    // Rounds down for negative times too, where plain division would round towards zero: 1999
    // gives 1, -1 gives -1 and -1001 gives -2.
    const int64_t second = r.timestampMs >= 0 ? r.timestampMs / 1000 : (r.timestampMs - 999) / 1000;
    // The empty check makes the first row build its text even when its second is 0, the starting
    // value of shownSecond.
    if (time.isEmpty() || second != shownSecond) {
      time = LocalTimeOfDay(r.timestampMs, false);
      shownSecond = second;
    }
    SetLiveCell(row, kLiveTime, time);
    SetLiveCell(row, kLiveStructure, name);
  }
}

void StructuresTab::ToggleRecording() {
  const bool on = context_.recording.ToggleRecording();
  // The caption follows the state the toggle returns, not the click.
  recordButton->setText(on ? Tr("Stop recording", "Aufzeichnung stoppen")
                           : Tr("Record", "Aufzeichnen"));
}

void StructuresTab::ExportCsv() {
  const QString path =
      prompt_.SaveFileName(window(), {{Tr("CSV files", "CSV-Dateien"), "*.csv"}}, "csv");
  // An empty path means no file was chosen: nothing is written and no message appears.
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
  // Writes the structures from the store, whereas ExportCsv writes what the recording holds.
  if (!ExportStructuresJson(context_.structures, PathOf(path))) {
    prompt_.Message(window(), Tr("JSON export failed.", "JSON-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("JSON exported.", "JSON exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}
