// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/report_list.hpp"

#include <QHeaderView>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>

// Gives a table view the look and behaviour of a read-only report list with measured column
// widths, and finds the selected row of such a list.
void SetUpReportList(QTableView& list, std::initializer_list<ReportColumn> columns) {
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setSelectionMode(QAbstractItemView::SingleSelection);
  list.setShowGrid(true);
  list.setWordWrap(false);
  list.setEditTriggers(QAbstractItemView::NoEditTriggers);
  list.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list.verticalHeader()->hide();
  list.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list.verticalHeader()->setDefaultSectionSize(list.fontMetrics().height() + 6);
  QHeaderView* header = list.horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(false);
  int column = 0;
  for (const ReportColumn& c : columns) {
    // Measured in the list's current font, so set the font before calling. A text 100 pixels wide
    // needs 114, which beats a width of 90 but not one of 150; without a text the width alone
    // decides.
    const int needed =
        c.widestText != nullptr ? list.fontMetrics().horizontalAdvance(c.widestText) + 14 : 0;
    // The header ignores sections that do not exist, so the columns must be there before this
    // call.
    header->resizeSection(column++, std::max(c.width, needed));
  }
}

int FirstSelectedRow(const QTableWidget* list) {
  const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.front().topRow();
}
