// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/structure_lists.hpp"

#include <QHeaderView>
#include <QTableWidget>

#include "engine/frames.hpp"
#include "ui/command_ids.hpp"
#include "ui/report_list.hpp"

// Builds the empty list tables of the Structures tab and turns records into their text cells.
// AddListRow stores a record's id under Qt::UserRole in the first cell and ListRowId reads it
// back, so a row is matched to its record by id and not by position.
QTableWidget* ReportList(int id, const QStringList& columns) {
  auto* list = WithId(new QTableWidget(0, static_cast<int>(columns.size())), id);
  list->setHorizontalHeaderLabels(columns);
  SetUpReportList(*list, {});
  list->horizontalHeader()->setStretchLastSection(true);
  return list;
}

void AddListRow(QTableWidget* list, int32_t id, const QStringList& cells) {
  const int row = list->rowCount();
  list->insertRow(row);
  for (int c = 0; c < cells.size(); ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    // With no cells at all the row gets no item, and ListRowId then reports 0 for it.
    if (c == 0) item->setData(Qt::UserRole, id);
    list->setItem(row, c, item);
  }
}

int32_t ListRowId(const QTableWidget* list, int row) {
  const QTableWidgetItem* item = list->item(row, 0);
  return item == nullptr ? 0 : item->data(Qt::UserRole).toInt();
}

// Yields four cells; in a list with a fifth column, that column has no item until someone sets
// one.
QStringList StructureCells(const Modbus::ModbusStructure& s) {
  // A serial structure shows its line as "COM3 9600 8E1".
  const QString address =
      s.IsSerial()
          ? QString::fromStdString(s.serialPort) + " " + QString::number(s.baudRate) + " " +
                QString::number(s.dataBits) + QChar(s.parity) + QString::number(s.stopBits)
          : QString::fromStdString(s.ip) + ":" + QString::number(s.port) +
                (s.IsTls() ? " (TLS)" : "");
  return {QString::fromStdString(s.name), address, QString::number(s.unitId),
          QString::number(s.details.size())};
}

QStringList DetailCells(const Modbus::ModbusDetail& d) {
  return {QString::fromStdString(d.name), DataTypeName(d.dataType),
          QString::number(d.registerAddress), FunctionCodeName(d.functionCode),
          QString::fromStdString(d.unit)};
}
