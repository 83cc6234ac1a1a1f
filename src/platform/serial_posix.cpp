#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/clock.hpp"
#include "platform/io_posix.hpp"
#include "platform/serial_baud_posix.hpp"
#include "platform/serial_termios_posix.hpp"

namespace platform {

std::string SerialDevicePath(const std::string& name) {
  if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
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
  if (!standardSpeed && line.baudRate != 0) SetCustomBaudRate(fd, line.baudRate);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
}

}  // namespace

int SerialOpen(const std::string& devicePath, const SerialLineSettings& line, int& error) {
  int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // TIOCEXCL keeps other openers out but not root; the lock keeps out every Tessivo instance.
  if (isatty(fd) && ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    error = errno;
    CloseFd(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    CloseFd(fd);
    return -1;
  }
  ApplyLineSettings(fd, line);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

bool SerialWriteAll(int fd, const uint8_t* data, size_t length, int deadlineMs, int wakeFd,
                    int& error) {
  const Deadline deadline(deadlineMs);
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, data + written, length - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return false;
    }
    if (WaitFor(fd, POLLOUT, deadline.RemainingMs(), wakeFd, error) != WaitResult::Ready) {
      return false;
    }
  }
  return true;
}

long SerialReadFrame(int fd, uint8_t* buffer, size_t capacity, int gapMs, int totalMs, int wakeFd,
                     int& error) {
  const Deadline total(totalMs);
  size_t got = 0;
  while (got < capacity) {
    const int wait = got == 0 ? total.RemainingMs() : std::min(gapMs, total.RemainingMs());
    const WaitResult r = WaitFor(fd, POLLIN, wait, wakeFd, error);
    if (r == WaitResult::Timeout) break;  // silence: the frame (or the read) is over
    if (r != WaitResult::Ready) return -1;
    const ssize_t n = read(fd, buffer + got, capacity - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (total.Expired()) break;
      continue;
    }
    // Readable but no data is a hang-up: the adapter or the other end has gone.
    error = n < 0 ? errno : EIO;
    return -1;
  }
  return static_cast<long>(got);
}

void SerialDiscardInput(int fd) {
  tcflush(fd, TCIFLUSH);
}

}  // namespace platform
