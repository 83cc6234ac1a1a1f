// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/value_lists.hpp"

#include <QComboBox>

#include "model/modbus_structure.hpp"

// Fills a combo box with the data types from 0 to RAW, which works while the enumeration has no
// gaps and RAW comes last.
void AddDataTypes(QComboBox* box) {
  for (int t = 0; t <= static_cast<int>(Modbus::DataType::RAW); ++t) {
    box->addItem(DataTypeName(static_cast<Modbus::DataType>(t)));
  }
}

void AddByteOrders(QComboBox* box) {
  for (const char* order :
       {"Big Endian", "Little Endian", "Big Endian Swap", "Little Endian Swap"}) {
    box->addItem(order);
  }
}
