// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>
#include <string>

#include "diagnostics/trace_log.hpp"
#include "diagnostics/transaction_stats.hpp"

// The Diagnostics list as a model that follows the trace log by its cursor: new records are
// appended, records the log's bound dropped leave from the top, and only a Clear resets it.
// Rows keep what the seven columns show, not the frames, and cells are formatted when painted, so
// a million records stay cheap. The counters of the statistics line are kept alongside.
class TraceTableModel : public QAbstractTableModel {
 public:
  enum Column { kTime, kRole, kAddress, kUnitId, kFunction, kLatency, kStatus, kColumnCount };
  static constexpr int kColumnWidths[kColumnCount] = {90, 55, 130, 50, 175, 60, 80};

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Brings the rows up to the log's state. True when the rows were rebuilt from scratch.
  bool Update(const TraceLog& log);
  void Apply(TraceUpdate update);

  // The counters over the rows held, by the trace log's counting rule (transaction_stats.hpp).
  TransactionStats Stats() const;
  const TraceCursor& cursor() const { return cursor_; }

 private:
  struct Row {
    int64_t timestampUs = 0;
    int64_t latencyUs = 0;
    std::string ipAddress;
    uint16_t port = 0;
    uint8_t unitId = 0;
    int16_t functionCode = -1;  // -1: the request is too short to hold one
    TraceOutcome status = TraceOutcome::Ok;
    bool isSlave = false;
    std::string injectedFault;  // the simulator's, shown with the status
  };

  static Row RowOf(const Modbus::TraceFrame& frame);
  void Add(const Row& row);
  void Remove(const Row& row);
  QString CellText(const Row& row, int column) const;

  std::deque<Row> rows_;
  TransactionCounter counter_;
  TraceCursor cursor_;
};
