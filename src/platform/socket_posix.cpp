// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/io_posix.hpp"

namespace platform {

namespace {

timespec ToTimespec(Micros us) {
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

Micros MicrosLeft(std::chrono::steady_clock::time_point end) {
  const auto left = end - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

// poll() over fds plus the wake descriptor, with a microsecond time-out.
int PollWithWake(pollfd* fds, size_t n, Micros timeout, int wakeFd, int& error, bool& woken) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  fds[n] = {wakeFd, POLLIN, 0};
  const nfds_t count = static_cast<nfds_t>(wakeFd >= 0 ? n + 1 : n);
  for (;;) {
    timespec ts{};
    if (timeout >= 0) ts = ToTimespec(MicrosLeft(end));
    const int r = ppoll(fds, count, timeout < 0 ? nullptr : &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    woken = r > 0 && wakeFd >= 0 && (fds[n].revents & POLLIN);
    if (woken) error = kErrCancelled;
    if (r == 0) error = kErrTimeout;
    return r;
  }
}

void SetNoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool HostNameCharacters(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

// Dotted IPv4, or a name resolved to its first IPv4 address. Names with characters no host name
// has are refused without asking the resolver.
bool ResolveIpv4(const std::string& given, in_addr& address, int& error) {
  const size_t first = given.find_first_not_of(" \t");
  const size_t last = given.find_last_not_of(" \t");
  const std::string host = first == std::string::npos ? "" : given.substr(first, last - first + 1);
  error = EADDRNOTAVAIL;
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address.s_addr != htonl(INADDR_ANY);
  if (host.empty() || !HostNameCharacters(host)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address.s_addr != htonl(INADDR_ANY);
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

IoStatus WaitFor(int fd, short events, Micros timeout, int wakeFd, int& error) {
  pollfd fds[2] = {{fd, events, 0}, {}};
  bool woken = false;
  const int r = PollWithWake(fds, 1, timeout, wakeFd, error, woken);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  return IoStatus::Ok;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool SleepFor(Micros duration, const WakeEvent& wake) {
  if (duration <= 0) return true;
  pollfd fds[1] = {};
  int error = 0;
  bool woken = false;
  PollWithWake(fds, 0, duration, wake.fd(), error, woken);
  return !woken;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpStream::Close() {
  CloseFd(fd_);
}

bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs,
                        const WakeEvent& wake, std::string& resolved, int& error) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!ResolveIpv4(host, address.sin_addr, error)) return false;
  resolved = Dotted(address.sin_addr);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd_ < 0) {
    error = errno;
    return false;
  }
  // Requests are small and answered one at a time: never hold one back for coalescing.
  SetNoDelay(fd_);
  // Never a blocking connect: one to an unreachable host hangs for minutes.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      Close();
      return false;
    }
    const IoStatus r = WaitFor(fd_, POLLOUT, MsToMicros(timeoutMs), wake.fd(), error);
    if (r == IoStatus::Timeout) error = ETIMEDOUT;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (r == IoStatus::Ok && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
      soError = errno;
    }
    if (r != IoStatus::Ok || soError != 0) {
      if (soError != 0) error = soError;
      Close();
      return false;
    }
  }
  return true;
}

bool TcpStream::SendAll(const uint8_t* data, size_t length, int timeoutMs, const WakeEvent& wake,
                        int& error) {
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd_, POLLOUT, MsToMicros(timeoutMs), wake.fd(), error) != IoStatus::Ok) {
        return false;
      }
      continue;
    }
    error = n < 0 ? errno : EPIPE;
    return false;
  }
  return true;
}

IoResult TcpStream::SendSome(const uint8_t* data, size_t length) {
  IoResult result;
  for (;;) {
    const ssize_t n = send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      result.count = static_cast<size_t>(n);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result.status = IoStatus::Timeout;
      result.error = kErrTimeout;
      return result;
    }
    result.status = IoStatus::Failed;
    result.error = errno;
    return result;
  }
}

IoResult TcpStream::ReceiveSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent* wake,
                                bool waitFirst) {
  IoResult result;
  const int wakeFd = wake ? wake->fd() : -1;
  if (waitFirst) {
    result.status = WaitFor(fd_, POLLIN, timeout, wakeFd, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
  for (;;) {
    const ssize_t got = recv(fd_, buffer, n, MSG_DONTWAIT);
    if (got > 0) {
      result.count = static_cast<size_t>(got);
      result.status = IoStatus::Ok;
      return result;
    }
    if (got == 0) {
      result.status = IoStatus::Closed;
      result.error = kErrPeerClosed;
      return result;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.status = IoStatus::Failed;
      result.error = errno;
      return result;
    }
    if (timeout == 0) {
      result.status = IoStatus::Timeout;
      result.error = kErrTimeout;
      return result;
    }
    result.status = WaitFor(fd_, POLLIN, timeout, wakeFd, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
}

void TcpStream::DiscardInput() {
  uint8_t sink[512];
  while (recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void TcpListener::Close() {
  CloseFd(fd_);
}

bool TcpListener::Open(uint16_t port, int backlog, Step& failed, int& error) {
  Close();
  failed = Step::Socket;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd_ < 0) {
    error = errno;
    return false;
  }
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failed = Step::Bind;
    error = errno;
    Close();
    return false;
  }
  if (listen(fd_, backlog) != 0) {
    failed = Step::Listen;
    error = errno;
    Close();
    return false;
  }
  return true;
}

bool TcpListener::Accept(TcpStream& client, std::string& peerAddress, uint16_t& peerPort,
                         int& error) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  client.Close();
  client.fd_ = fd;
  SetNoDelay(fd);
  // A master that vanishes without a FIN (cable pulled) is noticed after about 90 s.
  const int one = 1;
  const int idle = 60;
  const int interval = 10;
  const int count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  peerAddress = Dotted(address.sin_addr);
  peerPort = ntohs(address.sin_port);
  return true;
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

IoStatus ReadySet::Wait(Micros timeout, const WakeEvent& wake, int& error) {
  std::vector<pollfd> fds(fds_.size() + 1);
  for (size_t i = 0; i < fds_.size(); ++i) {
    const short events = static_cast<short>(((interests_[i] & kRead) ? POLLIN : 0) |
                                            ((interests_[i] & kWrite) ? POLLOUT : 0));
    fds[i] = {fds_[i], events, 0};
  }
  bool woken = false;
  const int r = PollWithWake(fds.data(), fds_.size(), timeout, wake.fd(), error, woken);
  ready_.assign(fds_.size(), false);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  for (size_t i = 0; i < fds_.size(); ++i) ready_[i] = fds[i].revents != 0;
  return IoStatus::Ok;
}

}  // namespace platform
