// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/io_posix.hpp"

namespace platform {

namespace {

// Carries TCP connections, listeners and waits on many sockets, with each wait open to a wake
// descriptor. Single waits and the plain ReadySet end in PollWithWake, which polls the wake
// descriptor as one more entry; a kept ReadySet leaves its sockets registered in epoll between
// waits and reports the same outcomes. Connections and listeners draw a serial from NextSerial,
// and ReadySet compares serials because the system hands out descriptor numbers again. Time-outs
// of the waits are in microseconds, and a negative one means no limit.
timespec ToTimespec(Micros us) {
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

// Never negative, since the waits take a negative time-out as endless. Rounded up: 300 ns left
// gives 1, not 0, so a wait does not end just short of its deadline.
Micros MicrosLeft(std::chrono::steady_clock::time_point end) {
  const auto left = end - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

// The first value is 1, which leaves 0 free to mean "not registered" in ReadySet. Atomic, so that
// two threads opening sockets at once get different serials.
uint64_t NextSerial() {
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

// poll() over fds plus the wake descriptor, with a microsecond time-out.
int PollWithWake(pollfd* fds, size_t n, Micros timeout, int wakeFd, int& error, bool& woken) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  // The caller's array needs room for n + 1 entries. With a negative wakeFd the extra one stays
  // outside count and is not polled.
  fds[n] = {wakeFd, POLLIN, 0};
  const nfds_t count = static_cast<nfds_t>(wakeFd >= 0 ? n + 1 : n);
  for (;;) {
    timespec ts{};
    // A signal restarts ppoll with the time still left, not with the full time-out.
    if (timeout >= 0) ts = ToTimespec(MicrosLeft(end));
    const int r = ppoll(fds, count, timeout < 0 ? nullptr : &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    // A wake wins over sockets that became ready in the same call: error is then kErrCancelled
    // although r is above 0.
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

// Any family but AF_INET is read as IPv6, so callers pass only these two.
std::string NumericText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
  }
  const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
  // A dual-stack listener sees an IPv4 peer as a mapped IPv6 address. The last 4 of its 16 bytes,
  // from offset 12, are the IPv4 address, shown in the usual dotted form.
  if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
    inet_ntop(AF_INET, six->sin6_addr.s6_addr + 12, text, sizeof text);
    return text;
  }
  // Unlike inet_ntop, this keeps the scope of a link-local address, the part after the % sign.
  getnameinfo(address, sizeof(sockaddr_in6), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  return text;
}

// Connect skips these addresses: on Linux, connecting to the unspecified address reaches the local
// machine instead of failing.
bool IsUnspecified(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
  }
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// One non-blocking connect, waited for within timeout.
int ConnectOne(int& fd, const addrinfo& a, Micros timeout, const WakeEvent& wake) {
  // From here on a failure returns with fd still open, and the caller closes it.
  fd = socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return errno;
  // Requests are small and answered one at a time: never hold one back for coalescing.
  SetNoDelay(fd);
  // Never a blocking connect: one to an unreachable host hangs for minutes.
  if (connect(fd, a.ai_addr, a.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  int error = 0;
  const IoStatus r = WaitFor(fd, POLLOUT, timeout, wake.fd(), error);
  // The wait's own time-out code becomes the system's ETIMEDOUT. A cancelled wait keeps
  // kErrCancelled, which Connect looks for to stop trying addresses.
  if (r == IoStatus::Timeout) return ETIMEDOUT;
  if (r != IoStatus::Ok) return error;
  // POLLOUT tells only that the attempt has ended. SO_ERROR holds its outcome: 0 when connected,
  // otherwise an errno value such as ECONNREFUSED.
  int soError = 0;
  socklen_t len = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
  return soError;
}

}  // namespace

IoStatus WaitFor(int fd, short events, Micros timeout, int wakeFd, int& error) {
  // The second entry is the room PollWithWake needs for the wake descriptor.
  pollfd fds[2] = {{fd, events, 0}, {}};
  bool woken = false;
  const int r = PollWithWake(fds, 1, timeout, wakeFd, error, woken);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  // Ok also covers an error or hang-up, which poll reports whatever events asks for; the caller's
  // next read or write brings it to light.
  return IoStatus::Ok;
}

// Setting -1 makes a second call harmless; without it, that call could close an unrelated file
// that was given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Returns false only when woken. With n = 0 the wake descriptor takes entry 0, so one entry is
// enough.
bool SleepFor(Micros duration, const WakeEvent& wake) {
  if (duration <= 0) return true;
  pollfd fds[1] = {};
  int error = 0;
  bool woken = false;
  PollWithWake(fds, 0, duration, wake.fd(), error, woken);
  return !woken;
}

// The descriptor has one owner: other gives it up, or both objects would close it. The serial
// moves along, because it is still the same socket.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    serial_ = other.serial_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpStream::Close() {
  CloseFd(fd_);
}

void TcpStream::Reset() {
  if (fd_ < 0) return;
  // Linger switched on with 0 seconds makes close drop unsent data and send a reset instead of the
  // orderly FIN.
  const linger abortive{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  CloseFd(fd_);
}

// Failures come back in two ways: a failed name lookup puts its text in notFound and leaves error
// at 0, while a system error or a failed connection sets error and leaves notFound empty.
bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs,
                        const WakeEvent& wake, std::string& resolved, int& error,
                        std::string& notFound) {
  Close();
  error = 0;
  notFound.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0 || found == nullptr) {
    if (gai == EAI_SYSTEM) {
      error = errno;
    } else {
      notFound = gai_strerror(gai);
    }
    return false;
  }
  // The time starts after the lookup, which blocks and heeds neither timeoutMs nor wake. All
  // addresses share it: with 3000 ms and a first address that fails after 1000, the next has 2000
  // left.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Stays the result when every address found is an unspecified one.
  error = EADDRNOTAVAIL;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (IsUnspecified(a->ai_addr)) continue;
    int fd = -1;
    error = ConnectOne(fd, *a, MicrosLeft(end), wake);
    if (error == 0) {
      fd_ = fd;
      serial_ = NextSerial();
      resolved = NumericText(a->ai_addr);
      break;
    }
    CloseFd(fd);
    // After a cancel or at the deadline the remaining addresses are not tried, and error keeps the
    // last attempt's reason.
    if (error == kErrCancelled || std::chrono::steady_clock::now() >= end) break;
  }
  freeaddrinfo(found);
  return error == 0;
}

// The time-out applies to each wait for buffer space, not to the whole call, so a peer that keeps
// taking data slowly can hold it longer. After a failure part of the data may already be sent, and
// how much is not reported.
bool TcpStream::SendAll(const uint8_t* data, size_t length, int timeoutMs, const WakeEvent& wake,
                        int& error) {
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE; otherwise SIGPIPE would end the process
    // by default. MSG_DONTWAIT is needed because accepted sockets are not set non-blocking.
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

// Sends once without waiting, so count can be below length and the caller keeps the rest. Timeout
// here means the send buffer is full.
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

// With waitFirst the call waits before the first recv; without it, data already there is taken at
// once. A null wake means the wait cannot be cancelled. n has to be above 0, since recv also
// returns 0 for an empty buffer and that would count as a close.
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
    // A time-out of 0 only looks: it reports Timeout without entering a wait.
    if (timeout == 0) {
      result.status = IoStatus::Timeout;
      result.error = kErrTimeout;
      return result;
    }
    result.status = WaitFor(fd_, POLLIN, timeout, wakeFd, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
}

// Empties what has already arrived, 512 bytes at a time, and stops when nothing is left, the peer
// has closed or recv fails.
void TcpStream::DiscardInput() {
  uint8_t sink[512];
  while (recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void TcpListener::Close() {
  CloseFd(fd_);
}

// failed names the step that went wrong and means something only when false is returned. An empty
// address listens on all interfaces; any other has to be numeric, as no name is looked up.
bool TcpListener::Open(const std::string& address, uint16_t port, int backlog, Step& failed,
                       int& error) {
  Close();
  failed = Step::Socket;
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool dualStack = false;
  if (address.empty()) {
    // Both families on one socket; a system without IPv6 takes IPv4 alone.
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    // Set explicitly, because a system setting can make IPv6 sockets IPv6-only by default.
    const int off = 0;
    if (fd_ >= 0 && setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
      auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
      six->sin6_family = AF_INET6;
      six->sin6_addr = in6addr_any;
      six->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      dualStack = true;
    } else {
      // Drops an IPv6 socket that refused the option; fd_ is then -1, and the IPv4 socket is made
      // further down.
      CloseFd(fd_);
      auto* four = reinterpret_cast<sockaddr_in*>(&storage);
      four->sin_family = AF_INET;
      four->sin_addr.s_addr = htonl(INADDR_ANY);
      four->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
      // Text that is not a numeric address is reported as a bind failure, though bind was never
      // reached.
      failed = Step::Bind;
      error = EADDRNOTAVAIL;
      return false;
    }
    std::memcpy(&storage, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
  }
  if (fd_ < 0)
    fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  serial_ = NextSerial();
  if (fd_ < 0) {
    error = errno;
    return false;
  }
  // Lets the listener start again while connections of an earlier run are still in TIME_WAIT; bind
  // would fail with EADDRINUSE otherwise.
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A given IPv6 address takes IPv6 only, which leaves the same port free for a separate IPv4
  // listener.
  if (storage.ss_family == AF_INET6 && !dualStack) {
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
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
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // Only after a successful accept: a failed one leaves the client's present connection alone.
  client.Close();
  client.fd_ = fd;
  client.serial_ = NextSerial();
  SetNoDelay(fd);
  // A master that vanishes without a FIN (cable pulled) is noticed after about 90 s.
  const int one = 1;
  // 60 s of silence, then 3 unanswered probes 10 s apart: 60 + 3 * 10 = 90 s.
  const int idle = 60;
  const int interval = 10;
  const int count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  peerAddress = NumericText(reinterpret_cast<const sockaddr*>(&address));
  peerPort = ntohs(address.ss_family == AF_INET
                       ? reinterpret_cast<const sockaddr_in*>(&address)->sin_port
                       : reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return true;
}

// IPv4 addresses come first, then IPv6, each group in the system's order and without duplicates.
// The list is empty when the system cannot give the interfaces.
std::vector<std::string> LocalAddresses() {
  std::vector<std::string> v4, v6;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address is listed with a null pointer.
    if (i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto& into = family == AF_INET ? v4 : v6;
    std::string text = NumericText(i->ifa_addr);
    if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(std::move(text));
  }
  freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

// Linux hands errors of the new connection to accept. These concern that one connection and not
// the listener, which can go on accepting.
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

// Shortages of descriptors or memory, kept apart from the transient errors: an immediate retry
// meets the same shortage until something is freed.
bool IsResourceAcceptError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

ReadySet::ReadySet(bool kept) : kept_(kept) {}

ReadySet::~ReadySet() {
  CloseFd(epoll_);
}

// Needs epoll_ open, which Wait sees to. It brings the registrations in line with fds_, interests_
// and serials_, three lists that share one index, then waits and turns the events back into
// positions in ready_. round_ marks the entries met in this call.
IoStatus ReadySet::WaitKept(Micros timeout, const WakeEvent& wake, int& error) {
  ++round_;
  // The registrations follow the sockets added: new ones (or a descriptor the system gave again
  // to another socket) added, changed interests changed, those not added any more removed.
  const auto grow = [this](size_t fd) {
    // Both tables are indexed by descriptor number, so descriptor 40 needs 41 entries. They only
    // grow, and a lookup needs no search.
    if (fd >= registered_.size()) {
      registered_.resize(fd + 1);
      indexOf_.resize(fd + 1, -1);
    }
  };
  if (wake.fd() != wakeFd_) {
    if (wakeFd_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, wakeFd_, nullptr);
    // Cleared before the new one is added, so that a failed add does not leave the old descriptor
    // noted as registered.
    wakeFd_ = -1;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake.fd();
    if (wake.fd() >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wake.fd(), &e) != 0) {
      error = errno;
      return IoStatus::Failed;
    }
    wakeFd_ = wake.fd();
  }
  for (size_t i = 0; i < fds_.size(); ++i) {
    const int fd = fds_[i];
    if (fd < 0) continue;
    grow(static_cast<size_t>(fd));
    Registered& r = registered_[static_cast<size_t>(fd)];
    // An equal serial means the same socket as in the last registration; an equal descriptor
    // number alone does not.
    const bool same = r.serial == serials_[i] && r.serial != 0;
    if (interests_[i] == 0) {
      // Open, and not to be woken for: even a hang-up would wake every wait.
      if (same) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      // The cleared serial makes a later interest in this socket take the path that adds it again.
      r = {};
      r.round = round_;
      continue;
    }
    // A socket with the same serial and interest costs no system call, which is the gain of
    // keeping the set.
    if (!same || r.interest != interests_[i]) {
      epoll_event e{};
      e.events =
          ((interests_[i] & kRead) ? EPOLLIN : 0u) | ((interests_[i] & kWrite) ? EPOLLOUT : 0u);
      e.data.fd = fd;
      // A socket closed since was taken off by the system; one whose number came back is new.
      int rc = epoll_ctl(epoll_, same ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
      // The system's answer corrects a wrong assumption: EEXIST means the number is still
      // registered and is changed, ENOENT that it is not and is added.
      if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
      if (rc != 0 && errno == ENOENT) rc = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
      if (rc != 0) {
        error = errno;
        r = {};
        return IoStatus::Failed;
      }
      r.serial = serials_[i];
      r.interest = interests_[i];
    }
    r.round = round_;
  }
  for (Registered& r : registered_) {
    // Not added: closed, and dropped by the system with its registration. Its number may belong
    // to another file by now, so it is not touched.
    if (r.serial != 0 && r.round != round_) r = {};
  }
  // Events carry only the descriptor, so this maps it back to its position in fds_. The map holds
  // for one wait and is reset below.
  for (size_t i = 0; i < fds_.size(); ++i) {
    if (fds_[i] >= 0) indexOf_[static_cast<size_t>(fds_[i])] = static_cast<int32_t>(i);
  }
  // At most 64 events are taken in one call. Registrations are level-triggered, so with 100
  // sockets ready the others are reported by a later wait.
  constexpr int kEvents = 64;
  epoll_event events[kEvents];
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  int n = 0;
  for (;;) {
    timespec ts{};
    if (timeout >= 0) ts = ToTimespec(MicrosLeft(end));
    n = epoll_pwait2(epoll_, events, kEvents, timeout < 0 ? nullptr : &ts, nullptr);
    if (n < 0 && errno == ENOSYS) {
      // Before Linux 5.11: milliseconds, rounded up so that a deadline is never met early.
      const Micros left = timeout < 0 ? -1 : MicrosLeft(end);
      // 1500 microseconds left give (1500 + 999) / 1000 = 2 ms. The cap keeps a very long wait
      // within int.
      n = epoll_wait(
          epoll_, events, kEvents,
          left < 0 ? -1 : static_cast<int>(std::min<Micros>((left + 999) / 1000, 1 << 30)));
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Saved at once, because the calls that follow may change errno.
  const int failure = n < 0 ? errno : 0;
  ready_.assign(fds_.size(), false);
  bool woken = false;
  for (int k = 0; k < n; ++k) {
    const int fd = events[k].data.fd;
    if (fd == wakeFd_) {
      woken = true;
    } else if (fd >= 0 && static_cast<size_t>(fd) < indexOf_.size() && indexOf_[fd] >= 0) {
      ready_[static_cast<size_t>(indexOf_[fd])] = true;
    }
  }
  for (const int fd : fds_) {
    if (fd >= 0) indexOf_[static_cast<size_t>(fd)] = -1;
  }
  if (n < 0) {
    error = failure;
    return IoStatus::Failed;
  }
  // A wake is reported ahead of ready sockets, as in PollWithWake.
  if (woken) {
    error = kErrCancelled;
    return IoStatus::Cancelled;
  }
  if (n == 0) {
    error = kErrTimeout;
    return IoStatus::Timeout;
  }
  return IoStatus::Ok;
}

// The epoll descriptor is made at the first wait, not in the constructor. If that fails, the set
// uses poll from then on.
IoStatus ReadySet::Wait(Micros timeout, const WakeEvent& wake, int& error) {
  if (kept_ && epoll_ < 0) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) kept_ = false;  // poll below, as any other set
  }
  if (kept_) return WaitKept(timeout, wake, error);
  // On the stack for the usual number of sockets: a listener waits here for every request.
  constexpr size_t kOnStack = 64;
  pollfd onStack[kOnStack + 1];
  std::vector<pollfd> onHeap;
  pollfd* fds = onStack;
  // 64 sockets plus the wake entry just fill the array of 65; a 65th socket moves the list to the
  // heap.
  if (fds_.size() > kOnStack) {
    onHeap.resize(fds_.size() + 1);
    fds = onHeap.data();
  }
  for (size_t i = 0; i < fds_.size(); ++i) {
    const short events = static_cast<short>(((interests_[i] & kRead) ? POLLIN : 0) |
                                            ((interests_[i] & kWrite) ? POLLOUT : 0));
    // A socket of interest 0 is not waited on at all (poll would report its hang-up).
    fds[i] = {events != 0 ? fds_[i] : -1, events, 0};
  }
  bool woken = false;
  const int r = PollWithWake(fds, fds_.size(), timeout, wake.fd(), error, woken);
  // Cleared before the early returns, so that a cancelled, failed or timed-out wait leaves no
  // marks from the one before.
  ready_.assign(fds_.size(), false);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  // Errors and hang-ups count as ready too, so that the caller touches the socket and finds out.
  for (size_t i = 0; i < fds_.size(); ++i) ready_[i] = fds[i].revents != 0;
  return IoStatus::Ok;
}

}  // namespace platform
