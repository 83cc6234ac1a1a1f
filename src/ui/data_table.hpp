// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <vector>

#include "ui/data_table_model.hpp"

class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

// The Register tab's data table with the interpretations of the selected register beside it
// and Copy and Export CSV. failureLabel, which says why the last read failed (empty after a
// good one), is placed by the page. A row's data type and
// byte order are set from its context menu or by a double-click in the interpretations.
class DataTable : public QWidget {
 public:
  explicit DataTable(QWidget* parent = nullptr);

  DataTableModel& model() { return *model_; }
  // After the model changed: the failure line and the interpretations follow it.
  void Refresh();
  // The selected rows, in order; empty when none is selected.
  std::vector<int> SelectedRows() const;
  // The selected rows (or all) as tab-separated text with a header, to the clipboard.
  void CopyRows();
  // The register the interpretations are of; -1 for none.
  int CurrentRow() const;

  QTableView* const view;
  QTableWidget* const interpretations;
  QLabel* const failureLabel;
  QPushButton* const copyButton;
  QPushButton* const exportButton;

 protected:
  // Ctrl+C (the platform's copy keys) on the table or the interpretations copies their cells.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowInterpretations();
  void ShowContextMenu(const QPoint& at);
  void CopyInterpretations();
  void UseInterpretation(int row, int column);

  DataTableModel* model_;
  bool sizePending_ = false;  // refreshed while hidden: the columns are sized when shown
};
