#include "platform/io_posix.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.hpp"

namespace platform {

WaitResult WaitFor(int fd, short events, int timeoutMs, int wakeFd, int& error) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : deadline.RemainingMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return WaitResult::Failed;
    }
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
      error = kErrCancelled;
      return WaitResult::Cancelled;
    }
    // Errors and hang-ups count as ready: the next read or write reports them.
    if (fds[0].revents != 0) return WaitResult::Ready;
    if (timeoutMs >= 0 && deadline.Expired()) {
      error = kErrTimeout;
      return WaitResult::Timeout;
    }
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

namespace {

void SetTimeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

int TcpSocket(int ioTimeoutMs, int& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  SetTimeout(fd, SO_RCVTIMEO, ioTimeoutMs);
  SetTimeout(fd, SO_SNDTIMEO, ioTimeoutMs);
  // Requests are small and answered one at a time: never hold one back for coalescing.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool TcpConnect(int fd, const std::string& ipv4, uint16_t port, int timeoutMs, int& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1 ||
      address.sin_addr.s_addr == htonl(INADDR_ANY)) {
    error = EADDRNOTAVAIL;
    return false;
  }
  // A blocking connect to an unreachable host hangs for minutes: connect without blocking and
  // wait for the outcome for at most timeoutMs.
  SetBlocking(fd, false);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return false;
    }
    const WaitResult r = WaitFor(fd, POLLOUT, timeoutMs, -1, error);
    if (r == WaitResult::Timeout) error = ETIMEDOUT;
    if (r != WaitResult::Ready) return false;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      error = soError;
      return false;
    }
  }
  SetBlocking(fd, true);
  return true;
}

bool TcpSendAll(int fd, const uint8_t* data, size_t length, int timeoutMs, int wakeFd, int& error) {
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, timeoutMs, wakeFd, error) != WaitResult::Ready) return false;
      continue;
    }
    error = n < 0 ? errno : EPIPE;
    return false;
  }
  return true;
}

long TcpReceiveSome(int fd, uint8_t* buffer, size_t n, int timeoutMs, int wakeFd, int& error,
                    bool waitFirst) {
  // Otherwise try first: data that is already there costs one call, not two. The wake event is
  // checked whenever we wait, so a cancelled connection still fails on its next wait.
  if (waitFirst && WaitFor(fd, POLLIN, timeoutMs, wakeFd, error) != WaitResult::Ready) return -1;
  for (;;) {
    const ssize_t got = recv(fd, buffer, n, MSG_DONTWAIT);
    if (got > 0) return got;
    if (got == 0) {
      error = kErrPeerClosed;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return -1;
    }
    if (WaitFor(fd, POLLIN, timeoutMs, wakeFd, error) != WaitResult::Ready) return -1;
  }
}

int TcpListen(uint16_t port, int backlog, int& error, ListenStep& failedStep) {
  failedStep = ListenStep::Socket;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failedStep = ListenStep::Bind;
    error = errno;
    CloseFd(fd);
    return -1;
  }
  if (listen(fd, backlog) != 0) {
    failedStep = ListenStep::Listen;
    error = errno;
    CloseFd(fd);
    return -1;
  }
  return fd;
}

int TcpAccept(int listenFd, int recvTimeoutMs, std::string& peer, int& error) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  SetTimeout(fd, SO_RCVTIMEO, recvTimeoutMs);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  peer = text;
  return fd;
}

bool IsTransientAcceptError(int error) {
  switch (error) {
    case EAGAIN:  // the connection went away between poll and accept
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EPERM:  // firewall rules forbid this one connection
      return true;
    default:
      return false;
  }
}

bool IsResourceAcceptError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace platform
