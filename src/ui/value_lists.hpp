// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QComboBox;

// The data types by name (BOOLEAN ... RAW, in enumeration order, so an entry's index is its
// value) and the four byte orders, as the Register tab and the detail dialog offer them.
void AddDataTypes(QComboBox* box);
void AddByteOrders(QComboBox* box);
