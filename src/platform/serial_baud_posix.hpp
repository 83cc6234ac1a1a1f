// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace platform {

// Sets a baud rate that has no B-constant (termios2 with BOTHER). Kept in a file of its own
// because the kernel's termios2 header cannot share a translation unit with <termios.h>.
bool SetCustomBaudRate(int fd, uint32_t baudRate);

}  // namespace platform
