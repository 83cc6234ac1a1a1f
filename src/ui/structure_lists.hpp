// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <cstdint>

#include "model/modbus_structure.hpp"
#include "ui/report_list.hpp"

class QTableWidget;

// The report-style lists of the Structures tab: whole rows, single selection, grid lines,
// nothing edited in place; each row's first cell carries the record's id.
QTableWidget* ReportList(int id, const QStringList& columns);
// Appends a row of cells carrying the id.
void AddListRow(QTableWidget* list, int32_t id, const QStringList& cells);
// The id a row carries, 0 for a row that does not exist.
int32_t ListRowId(const QTableWidget* list, int row);

// Name, "ip:port", unit id, number of details.
QStringList StructureCells(const Modbus::ModbusStructure& structure);
// Name, data-type name ("?" outside the enumeration), register address, function-code name
// ("Unknown FC" for codes its table lacks), unit.
QStringList DetailCells(const Modbus::ModbusDetail& detail);
