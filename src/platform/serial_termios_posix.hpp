// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <termios.h>

#include "platform/io_posix.hpp"

namespace platform {

// Sets raw mode and the line settings on tio: data bits (5 to 8; another value keeps the
// driver's), one or two stop bits, parity with checking unless 'N', no hardware or software flow
// control, reads that never block in the driver. Returns false when the baud rate has no
// B-constant (the caller sets it with termios2) and leaves the speed alone then.
bool ConfigureTermios(termios& tio, const SerialLineSettings& line);

}  // namespace platform
