#include "ui/trace_table_model.hpp"

#include <algorithm>
#include <utility>

#include "engine/frames.hpp"
#include "text/language.hpp"

int TraceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TraceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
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
      return QString(Tr("Time (ms)", "Zeit (ms)"));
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
      return QString::number(row.timestampMs);
    case kAddress:
      return QString::fromStdString(row.ipAddress) + ':' + QString::number(row.port);
    case kUnitId:
      return QString::number(row.unitId);
    case kFunction:
      return row.functionCode < 0 ? QString() : QString(FunctionCodeName(row.functionCode));
    case kLatency:
      return QString::number(row.latencyMs);
    case kStatus:
      switch (row.status) {
        case Status::Timeout:
          return QStringLiteral("Timeout");
        case Status::CrcError:
          return QString(Tr("CRC Error", "CRC-Fehler"));
        case Status::Exception:
          return QStringLiteral("Exception");
        case Status::Ok:
          return QStringLiteral("OK");
      }
      return {};
    default:
      return {};
  }
}

TraceTableModel::Row TraceTableModel::RowOf(const Modbus::TraceFrame& frame) {
  Row row;
  row.timestampMs = frame.timestampMs;
  row.latencyMs = frame.latencyMs;
  row.ipAddress = frame.ipAddress;
  row.port = frame.port;
  row.unitId = frame.unitId;
  // Byte 7 is the function code of an MBAP frame.
  if (frame.request.size() >= 8) row.functionCode = frame.request[7];
  if (frame.isTimeout) {
    row.status = Status::Timeout;
  } else if (frame.isCrcError) {
    row.status = Status::CrcError;
  } else if (frame.isException) {
    row.status = Status::Exception;
  }
  return row;
}

void TraceTableModel::Count(Counters& c, const Row& row, int sign) {
  // Unsigned wrap-around makes subtracting exact as well.
  const auto step = static_cast<uint64_t>(static_cast<int64_t>(sign));
  c.total += step;
  if (row.status == Status::Timeout) c.timeouts += step;
  if (row.status == Status::CrcError) c.crcErrors += step;
  if (row.status == Status::Exception) c.exceptions += step;
  // The average is over every answered record, 0 ms included (transaction_stats.hpp).
  if (row.status != Status::Timeout) {
    c.latencyCount += step;
    c.latencySum += sign * row.latencyMs;
  }
}

bool TraceTableModel::Update(const TraceLog& log) {
  TraceUpdate update = log.ReadSince(cursor_);
  const bool rebuilt = update.cleared;
  Apply(std::move(update));
  return rebuilt;
}

void TraceTableModel::Apply(TraceUpdate update) {
  if (update.cleared) {
    beginResetModel();
    rows_.clear();
    counters_ = {};
    for (const auto& frame : update.appended) {
      rows_.push_back(RowOf(frame));
      Count(counters_, rows_.back(), +1);
    }
    cursor_ = update.cursor;
    endResetModel();
    return;
  }
  auto dropped = static_cast<size_t>(std::min<uint64_t>(update.dropped, rows_.size()));
  std::vector<Modbus::TraceFrame>& appended = update.appended;
  cursor_ = update.cursor;
  // Once the log is at its bound every new record pushes the oldest out. Shifting the rows in
  // place keeps the row count, so the view only repaints instead of re-laying out a million rows.
  const size_t shifted = std::min(dropped, appended.size());
  for (size_t i = 0; i < shifted; ++i) {
    Count(counters_, rows_.front(), -1);
    rows_.pop_front();
    rows_.push_back(RowOf(appended[i]));
    Count(counters_, rows_.back(), +1);
  }
  if (shifted > 0) {
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1),
                     {Qt::DisplayRole});
  }
  dropped -= shifted;
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
    for (size_t i = 0; i < dropped; ++i) {
      Count(counters_, rows_.front(), -1);
      rows_.pop_front();
    }
    endRemoveRows();
  }
  if (appended.size() == shifted) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(appended.size() - shifted) - 1);
  for (size_t i = shifted; i < appended.size(); ++i) {
    rows_.push_back(RowOf(appended[i]));
    Count(counters_, rows_.back(), +1);
  }
  endInsertRows();
}

TransactionStats TraceTableModel::Stats() const {
  TransactionStats stats;
  stats.total = static_cast<uint32_t>(counters_.total);
  stats.timeouts = static_cast<uint32_t>(counters_.timeouts);
  stats.crcErrors = static_cast<uint32_t>(counters_.crcErrors);
  stats.exceptions = static_cast<uint32_t>(counters_.exceptions);
  stats.ok = static_cast<uint32_t>(counters_.total - counters_.timeouts - counters_.crcErrors);
  if (counters_.latencyCount > 0) {
    stats.avgLatencyMs =
        static_cast<double>(counters_.latencySum) / static_cast<double>(counters_.latencyCount);
  }
  return stats;
}
