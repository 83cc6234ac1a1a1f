// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/trace_table_model.hpp"

#include <algorithm>
#include <utility>

#include "engine/frames.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "ui/local_time.hpp"

// Keeps one compact row per trace record, together with counters that match the rows held. Update
// asks the log for what changed since cursor_, and Apply turns the answer into a reset, a shift in
// place, a removal at the top or an append at the end. A row that enters or leaves rows_ goes
// through Add or Remove, except on a reset, which clears both sides together. The view pulls its
// cell text through data, which formats the stored row on each call.
int TraceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TraceTableModel::columnCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and the cells of a flat table have no children, so both counts are 0
  // below one.
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  // A valid index has a row of at least 0, so the cast cannot wrap; the check below covers a row
  // past the end.
  const auto row = static_cast<size_t>(index.row());
  if (row >= rows_.size()) return {};
  return CellText(rows_[row], index.column());
}

QVariant TraceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case kTime:
      return QString(Tr("Time", "Zeit"));
    case kRole:
      return QString(Tr("Role", "Rolle"));
    case kAddress:
      return QString(Tr("Address", "Adresse"));
    case kUnitId:
      return QStringLiteral("Unit-ID");
    case kFunction:
      return QStringLiteral("FC");
    case kLatency:
      return QStringLiteral("Lat (ms)");
    case kStatus:
      return QStringLiteral("Status");
    default:
      return {};
  }
}

QString TraceTableModel::CellText(const Row& row, int column) const {
  switch (column) {
    case kTime:
      return LocalTimeOfDay(row.timestampUs / 1000, true);
    case kRole:
      return row.isSlave ? QStringLiteral("Slave") : QStringLiteral("Master");
    case kAddress:
      return QString::fromStdString(EndpointText(row.ipAddress, row.port));
    case kUnitId:
      return QString::number(row.unitId);
    case kFunction:
      // A negative code is the mark RowOf leaves for a request under 8 bytes; the cell stays
      // empty.
      return row.functionCode < 0 ? QString() : QString(FunctionCodeName(row.functionCode));
    case kLatency:
      // Milliseconds to the microsecond, as short as they read: "15", "0.312".
      return QString::fromStdString(FormatShortest15(static_cast<double>(row.latencyUs) / 1000.0));
    case kStatus:
      // An injected fault hides the outcome in this column only: the counters still go by
      // row.status.
      if (!row.injectedFault.empty()) {
        return QString(Tr("Injected: ", "Injiziert: ")) + QString::fromStdString(row.injectedFault);
      }
      switch (row.status) {
        case TraceOutcome::Cancelled:
          return QString(Tr("Cancelled", "Abgebrochen"));
        case TraceOutcome::Timeout:
          return QStringLiteral("Timeout");
        case TraceOutcome::CrcError:
          return QString(Tr("CRC Error", "CRC-Fehler"));
        case TraceOutcome::Exception:
          return QStringLiteral("Exception");
        case TraceOutcome::Ok:
          return QStringLiteral("OK");
      }
      return {};
    default:
      return {};
  }
}

// Works out the outcome once and stores it, so Add and a later Remove count the row under the same
// status.
TraceTableModel::Row TraceTableModel::RowOf(const Modbus::TraceFrame& frame) {
  Row row;
  row.timestampUs = frame.timestampUs;
  row.latencyUs = frame.latencyUs;
  row.ipAddress = frame.ipAddress;
  row.port = frame.port;
  row.unitId = frame.unitId;
  // Byte 7 is the function code of an MBAP frame.
  if (frame.request.size() >= 8) row.functionCode = frame.request[7];
  row.isSlave = frame.isSlave;
  row.status = OutcomeOf(frame);
  row.injectedFault = frame.injectedFault;
  return row;
}

void TraceTableModel::Add(const Row& row) {
  counter_.Add(row.status, row.latencyUs);
}

// Call it before the row is popped: the argument refers into rows_, and pop_front ends its life.
void TraceTableModel::Remove(const Row& row) {
  counter_.Remove(row.status, row.latencyUs);
}

bool TraceTableModel::Update(const TraceLog& log) {
  TraceUpdate update = log.ReadSince(cursor_);
  // Taken before the move, which hands the update's contents to Apply.
  const bool rebuilt = update.cleared;
  Apply(std::move(update));
  return rebuilt;
}

// Holding 1000 rows, an update with 3 dropped and 5 appended shifts 3 rows in place, removes none
// and inserts rows 1000 and 1001. Since shifted is the smaller of the two numbers, at most one of
// the removal and the insertion runs.
void TraceTableModel::Apply(TraceUpdate update) {
  if (update.cleared) {
    beginResetModel();
    rows_.clear();
    counter_.Reset();
    for (const auto& frame : update.appended) {
      rows_.push_back(RowOf(frame));
      Add(rows_.back());
    }
    cursor_ = update.cursor;
    endResetModel();
    return;
  }
  // Capped at the rows held, so that front and pop_front below never meet an empty deque.
  auto dropped = static_cast<size_t>(std::min<uint64_t>(update.dropped, rows_.size()));
  std::vector<Modbus::TraceFrame>& appended = update.appended;
  cursor_ = update.cursor;
  // Once the log is at its bound every new record pushes the oldest out. Shifting the rows in
  // place keeps the row count, so the view only repaints instead of re-laying out a million rows.
  const size_t shifted = std::min(dropped, appended.size());
  for (size_t i = 0; i < shifted; ++i) {
    Remove(rows_.front());
    rows_.pop_front();
    rows_.push_back(RowOf(appended[i]));
    Add(rows_.back());
  }
  // Each row now shows a different record, so the whole table is reported as changed, not just its
  // end.
  if (shifted > 0) {
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1),
                     {Qt::DisplayRole});
  }
  dropped -= shifted;
  if (dropped > 0) {
    // Qt takes both ends as inclusive, hence the -1, and wants the call before the rows change: 2
    // dropped rows are 0 to 1.
    beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
    for (size_t i = 0; i < dropped; ++i) {
      Remove(rows_.front());
      rows_.pop_front();
    }
    endRemoveRows();
  }
  if (appended.size() == shifted) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(appended.size() - shifted) - 1);
  for (size_t i = shifted; i < appended.size(); ++i) {
    rows_.push_back(RowOf(appended[i]));
    Add(rows_.back());
  }
  endInsertRows();
}

TransactionStats TraceTableModel::Stats() const {
  return counter_.Stats();
}
