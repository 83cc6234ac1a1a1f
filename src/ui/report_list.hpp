// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>

class QTableView;
class QTableWidget;

// A table view set up as a report list: full-row single selection, grid lines, no editing, no
// row headers, fixed row heights (cheap for a million rows), left-aligned headings. Each column
// gets its width, or more when the desktop font needs it for the column's longest text.
struct ReportColumn {
  int width;
  const char* widestText;  // may be null
};
void SetUpReportList(QTableView& list, std::initializer_list<ReportColumn> columns);

// The row of the selection in a single-selection list, -1 when nothing is selected.
int FirstSelectedRow(const QTableWidget* list);
