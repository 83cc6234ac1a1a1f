// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.hpp"
#include "platform/io_posix.hpp"
#include "platform/serial_baud_posix.hpp"
#include "platform/serial_termios_posix.hpp"

namespace platform {

// Opens a serial line non-blocking and reads and writes it with a wait between attempts instead of
// a blocking call. Opening runs in a fixed order: claim the device, apply the line settings, flush
// both queues, and only then store the descriptor in fd_, which the other methods work on. Reads
// and writes wait in WaitFor on the line and the wake descriptor together, so a wake ends them
// early. Names made of COM and digits are mapped to /dev/ttyS paths.
std::string SerialDevicePath(const std::string& name) {
  if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    // The Linux ports count from 0: COM3 gives n = 3 and /dev/ttyS2. COM0 fails the test below and
    // is returned unchanged.
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return name;
}

namespace {

void ApplyLineSettings(int fd, const SerialLineSettings& line) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;  // not a terminal: nothing to set, as with a plain file
  const bool standardSpeed = ConfigureTermios(tio, line);
  tcsetattr(fd, TCSANOW, &tio);
  // Has to follow tcsetattr, which writes back the speed tio was read with and would undo a custom
  // rate set before it.
  if (!standardSpeed && line.baudRate != 0) SetCustomBaudRate(fd, line.baudRate);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
}

}  // namespace

bool IsPortInUseError(int error) {
  return error == EBUSY;
}

void SerialPort::Close() {
  CloseFd(fd_);
}

bool SerialPort::Open(const std::string& devicePath, const SerialLineSettings& line, int& error) {
  Close();
  int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // TIOCEXCL keeps other openers out but not root; the lock keeps out every Tessivo instance.
  if (isatty(fd) && ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    error = errno;
    CloseFd(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? EBUSY : errno;  // held by another program: busy
    CloseFd(fd);
    return false;
  }
  ApplyLineSettings(fd, line);
  // Drops what was queued before the new settings applied, so that the first read does not start
  // with it.
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

bool SerialPort::WriteAll(const uint8_t* data, size_t length, int deadlineMs, const WakeEvent& wake,
                          int& error) {
  // One deadline covers the whole buffer: a write that goes out in pieces gets no fresh time for
  // each piece.
  const Deadline deadline(deadlineMs);
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd_, data + written, length - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return false;
    }
    if (WaitFor(fd_, POLLOUT, MsToMicros(deadline.RemainingMs()), wake.fd(), error) !=
        IoStatus::Ok) {
      return false;
    }
  }
  return true;
}

IoResult SerialPort::ReadSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent& wake) {
  IoResult result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  for (;;) {
    Micros left = timeout;
    if (timeout >= 0) {
      // Worked out anew each round, so that interrupted or empty reads do not stretch the
      // time-out. A negative time-out skips this and waits without limit.
      left = std::chrono::ceil<std::chrono::microseconds>(end - std::chrono::steady_clock::now())
                 .count();
      if (left < 0) left = 0;
    }
    result.status = WaitFor(fd_, POLLIN, left, wake.fd(), result.error);
    if (result.status != IoStatus::Ok) return result;
    const ssize_t got = read(fd_, buffer, n);
    if (got > 0) {
      result.count = static_cast<size_t>(got);
      return result;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Readable but no data is a hang-up: the adapter or the other end has gone.
    result.status = IoStatus::Failed;
    result.error = got < 0 ? errno : EIO;
    return result;
  }
}

void SerialPort::DiscardInput() {
  tcflush(fd_, TCIFLUSH);
}

}  // namespace platform
