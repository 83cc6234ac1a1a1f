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

speed_t StandardSpeed(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

void ApplyLineSettings(int fd, const SerialLineSettings& line) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;  // not a terminal: nothing to set, as with a plain file
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  switch (line.dataBits) {
    case 5: tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS5; break;
    case 6: tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS6; break;
    case 7: tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7; break;
    case 8: tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8; break;
    default: break;  // a size the line cannot have keeps the driver's value
  }
  if (line.stopBits == 2) {
    tio.c_cflag |= CSTOPB;
  } else {
    tio.c_cflag &= ~CSTOPB;
  }
  tio.c_cflag &= ~(PARENB | PARODD);
  if (line.parity == 'E') tio.c_cflag |= PARENB;
  if (line.parity == 'O') tio.c_cflag |= PARENB | PARODD;
  // Parity errors are checked (and the byte dropped) unless the line runs without parity.
  if (line.parity != 'N') {
    tio.c_iflag |= INPCK;
  } else {
    tio.c_iflag &= ~INPCK;
  }
  // Reads never block in the driver: poll() does the waiting, so the wake event can end it.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = StandardSpeed(line.baudRate);
  if (speed != B0) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  tcsetattr(fd, TCSANOW, &tio);
  if (speed == B0 && line.baudRate != 0) SetCustomBaudRate(fd, line.baudRate);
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

long SerialReadFrame(int fd, uint8_t* buffer, size_t capacity, int gapMs, int totalMs,
                     int wakeFd, int& error) {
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

void SerialDiscardInput(int fd) { tcflush(fd, TCIFLUSH); }

}  // namespace platform
