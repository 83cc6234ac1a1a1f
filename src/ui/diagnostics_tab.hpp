// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

struct AppContext;
class Prompt;
class QLabel;
class QTableView;
class QTimer;
class TraceTableModel;

// The "Diagnostics" page: the statistics line, the transaction list over the trace log, Clear
// and Export PCAP. The list follows the log incrementally; refreshes asked for by a stream of
// WM_APP_TRACE run at most every kRefreshIntervalMs, the first of a burst at once.
class DiagnosticsTab : public QWidget {
 public:
  static constexpr int kRefreshIntervalMs = 250;

  DiagnosticsTab(AppContext& context, Prompt& prompt, QWidget* parent = nullptr);

  // Brings the list and the statistics line up to the log. The first call after the page was
  // hidden (tab selection) runs at once and shows the top rows; further calls within the
  // interval are folded into one that runs when it ends.
  void Refresh();
  // Commands 1061 and 1062.
  void OnCommand(int id);

  // The deferred part of Refresh, run now: what the timer does, exposed for the benchmark.
  void UpdateNow();
  bool RefreshPending() const { return pending_; }

  QLabel& statistics() { return *statistics_; }
  QTableView& list() { return *list_; }
  TraceTableModel& model() { return *model_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void OnTimer();
  void ClearLog();
  void ExportPcap();

  AppContext& context_;
  Prompt& prompt_;
  QLabel* statistics_ = nullptr;
  QTableView* list_ = nullptr;
  TraceTableModel* model_ = nullptr;
  QTimer* timer_ = nullptr;
  bool pending_ = false;
  bool showTop_ = true;
};
