// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Register tab's source files share: the function lists' entries and their codes, and
// how a field is read.

#include <QLineEdit>
#include <QString>

#include <cstdint>

#include "ui/edit_fields.hpp"

namespace register_tab {

// The entries of the write and read function lists, in their order.
enum WriteFunction { kFc05, kFc06, kFc0F, kFc10 };
enum ReadFunction { kFc01, kFc02, kFc03, kFc04, kFc17, kFc18 };

// The function code of a list entry; FC03 and FC06 for an index outside the lists.
inline uint8_t ReadCode(int function) {
  constexpr uint8_t kReadCodes[] = {0x01, 0x02, 0x03, 0x04, 0x17, 0x18};
  return function >= 0 && function < 6 ? kReadCodes[function] : 0x03;
}
inline uint8_t WriteCode(int function) {
  constexpr uint8_t kWriteCodes[] = {0x05, 0x06, 0x0F, 0x10};
  return function >= 0 && function < 4 ? kWriteCodes[function] : 0x06;
}

// A field read as a decimal integer, modulo 65536 (so "-1" is 65535).
inline uint16_t Field16(const QLineEdit* edit) {
  return static_cast<uint16_t>(IntegerOrZero(*edit));
}

inline QString Num(unsigned value) {
  return QString::number(value);
}

}  // namespace register_tab
