// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serial_baud_posix.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

// Gives a serial line an arbitrary speed by reading its settings, changing the rate and writing
// them back.
bool SetCustomBaudRate(int fd, uint32_t baudRate) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~CBAUD;
  // BOTHER makes the kernel take the rate from the two speed fields.
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baudRate;
  tio.c_ospeed = baudRate;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace platform
