// SPDX-License-Identifier: GPL-3.0-or-later
// Sockets through Winsock 2. Every socket is non-blocking from its creation; waits use select()
// over the socket and the wake event's socket, which is the Windows form of the POSIX poll().
#define FD_SETSIZE 1024  // the slave listener waits on the listener plus every master
#include "platform/io_win.hpp"

#include <mstcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/clock.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 1500 ns left gives 2 and a deadline still ahead never reads as 0. A result of 0
// means that the deadline is reached or past.
Micros MicrosLeft(Clock::time_point end) {
  const auto left = end - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

SOCKET S(NativeSocket s) {
  return static_cast<SOCKET>(s);
}

// select() over the sockets (read or write interest) plus the wake socket. ready[i] receives
// whether socket i is ready; an error state counts as ready. woken when the wake socket is.
int SelectWithWake(const NativeSocket* sockets, const uint8_t* interests, size_t n, Micros timeout,
                   NativeSocket wake, bool* ready, int& error, bool& woken) {
  // A negative timeout means no deadline: end is then just the current time, and nothing below
  // reads it.
  const auto end = Clock::now() + std::chrono::microseconds(timeout < 0 ? 0 : timeout);
  woken = false;
  // Each round builds the sets anew, because select() overwrites them with its results and an
  // interrupted call comes back here.
  for (;;) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (size_t i = 0; i < n; ++i) {
      if (interests[i] == 0) continue;  // not waited on
      if (interests[i] & ReadySet::kRead) FD_SET(S(sockets[i]), &readable);
      if (interests[i] & ReadySet::kWrite) FD_SET(S(sockets[i]), &writable);
      // Winsock reports a failed non-blocking connect in this set and not as writable, so a wait
      // for write alone would miss it.
      FD_SET(S(sockets[i]), &failed);
    }
    if (wake != kNoSocket) FD_SET(S(wake), &readable);
    timeval tv{};
    // The time left is worked out again in each round, so an interruption does not restart the
    // wait. With 2500000 us left, tv_sec is 2 and tv_usec 500000.
    if (timeout >= 0) {
      const Micros left = MicrosLeft(end);
      tv.tv_sec = static_cast<long>(left / 1000000);
      tv.tv_usec = static_cast<long>(left % 1000000);
    }
    if (n == 0 && wake == kNoSocket) {
      // select() needs a socket; a bare sleep has none to wait on.
      Sleep(WaitMillis(timeout));
      error = kErrorTimeout;
      return 0;
    }
    // Winsock ignores the first argument. A null timeval waits without limit, whereas a zero one
    // only polls.
    const int r = ::select(0, &readable, &writable, &failed, timeout < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) {
      error = WSAGetLastError();
      if (error == WSAEINTR) continue;
      return -1;
    }
    if (r == 0) {
      error = kErrorTimeout;
      return 0;
    }
    // The wake socket goes before the others: on a wake, ready[] is left as it was, even if
    // sockets became ready in the same call. The socket is not read here, so this function does
    // not take the wake away.
    if (wake != kNoSocket && FD_ISSET(S(wake), &readable)) {
      woken = true;
      error = kErrorCancelled;
      return r;
    }
    // Each socket is tested only for the interest it was entered with. One with interest 0 was put
    // in no set and so comes out as not ready.
    for (size_t i = 0; i < n; ++i) {
      ready[i] = ((interests[i] & ReadySet::kRead) && FD_ISSET(S(sockets[i]), &readable)) ||
                 ((interests[i] & ReadySet::kWrite) && FD_ISSET(S(sockets[i]), &writable)) ||
                 FD_ISSET(S(sockets[i]), &failed);
    }
    return r;
  }
}

// Turns off Nagle's algorithm, so that a small write goes out without waiting for the
// acknowledgement of the one before. The result is ignored, as the connection also works without
// the option.
void SetNoDelay(SOCKET s) {
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// An IPv4 peer on a dual-stack socket arrives as an IPv4-mapped IPv6 address. Its last 4 of 16
// bytes, hence the + 12, are printed as plain IPv4, so the same peer reads alike on either kind of
// socket.
std::string NumericText(const sockaddr* address) {
  // The extra 16 characters leave room for the scope suffix (% and a number) that getnameinfo can
  // append to a link-local address. Zero filling makes the text empty if inet_ntop fails.
  char text[INET6_ADDRSTRLEN + 16] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
    return text;
  }
  const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
  if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
    ::inet_ntop(AF_INET, six->sin6_addr.s6_addr + 12, text, sizeof text);
    return text;
  }
  ::getnameinfo(address, sizeof(sockaddr_in6), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  return text;
}

// A family other than AF_INET is read as IPv6, so callers may pass only these two.
bool IsUnspecified(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
  }
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// Resetting the handle makes a second close harmless. Without it, a number that the system has
// meanwhile given to another socket could be closed.
void CloseSocket(NativeSocket& s) {
  if (s != kNoSocket) ::closesocket(S(s));
  s = kNoSocket;
}

// WSAEWOULDBLOCK is also what Winsock returns for a non-blocking connect that is still under way.
bool WouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

}  // namespace

bool EnsureWinsock() {
  // The static's initializer runs once even when several threads arrive together. Its result is
  // kept, so a failed start is not tried again.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

IoStatus WaitForSocket(NativeSocket socket, bool write, Micros timeout, NativeSocket wake,
                       int& error) {
  bool ready = false;
  bool woken = false;
  const uint8_t interest = write ? ReadySet::kWrite : ReadySet::kRead;
  const int r = SelectWithWake(&socket, &interest, 1, timeout, wake, &ready, error, woken);
  // Tested before r, because a wake also returns a positive r. With a single socket, any other
  // positive r means that this one is ready, so ready itself need not be looked at.
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  return IoStatus::Ok;
}

// True when the time has passed, false when the wake event ended the sleep early. A duration of 0
// or less returns true without looking at the event.
bool SleepFor(Micros duration, const WakeEvent& wake) {
  if (duration <= 0) return true;
  if (wake.event()) return WaitForSingleObject(wake.event(), WaitMillis(duration)) != WAIT_OBJECT_0;
  Sleep(WaitMillis(duration));
  return true;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this test, a self-assignment would close the socket and then keep nothing.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kNoSocket;
  }
  return *this;
}

void TcpStream::Close() {
  CloseSocket(fd_);
}

void TcpStream::Reset() {
  if (fd_ == kNoSocket) return;
  // Linger switched on with a time of 0 makes closesocket() drop unsent data and send a reset
  // instead of the orderly FIN.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
  CloseSocket(fd_);
}

// One non-blocking connect, waited for within timeout.
static int ConnectOne(NativeSocket& fd, const addrinfo& a, Micros timeout, const WakeEvent& wake) {
  const SOCKET s = ::WSASocketW(a.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  // Handed out before any later step can fail, so the caller owns the socket on every error return
  // below and closes it.
  fd = s;
  SetNoDelay(s);
  if (!SetNonBlocking(s)) return WSAGetLastError();
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return 0;
  int error = WSAGetLastError();
  if (!WouldBlock(error)) return error;
  // A failed connect shows in the error set; its reason is SO_ERROR.
  const IoStatus r = WaitForSocket(fd, true, timeout, wake.socket(), error);
  // The wait's own timeout number is replaced by the Winsock one, so that Connect reports it like
  // any other connect error.
  if (r == IoStatus::Timeout) return WSAETIMEDOUT;
  if (r != IoStatus::Ok) return error;
  int soError = 0;
  int len = sizeof soError;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
    return WSAGetLastError();
  }
  return soError;
}

// Tries the addresses of the host in the resolver's order until one connects. A failed lookup is
// told through notFound with error still 0; other failures set error. After a failure the stream
// holds no socket.
bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs,
                        const WakeEvent& wake, std::string& resolved, int& error,
                        std::string& notFound) {
  Close();
  error = 0;
  notFound.clear();
  if (!EnsureWinsock()) {
    error = WSANOTINITIALISED;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0 || found == nullptr) {
    notFound = gai_strerrorA(gai);
    return false;
  }
  // One deadline for all addresses, started after the name lookup, which it does not limit. With
  // 5000 ms, a first address that takes 3000 ms leaves 2000 ms for the next.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Stays as the result when every address found is skipped as unspecified.
  error = WSAEADDRNOTAVAIL;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (IsUnspecified(a->ai_addr)) continue;
    NativeSocket fd = kNoSocket;
    error = ConnectOne(fd, *a, MicrosLeft(end), wake);
    // Taken over even after a failure, so that the Close() below releases the socket ConnectOne
    // left behind.
    fd_ = fd;
    if (error == 0) {
      resolved = NumericText(a->ai_addr);
      break;
    }
    Close();
    // A cancel ends the whole attempt, not just this address. The error reported is that of the
    // last address tried.
    if (error == kErrorCancelled || Clock::now() >= end) break;
  }
  ::freeaddrinfo(found);
  return error == 0;
}

// The timeout holds for each wait and not for the whole: with 1000 ms, a peer that makes room
// every 900 ms never runs into it. After a failure part of the data may already be sent, and the
// caller is not told how much.
bool TcpStream::SendAll(const uint8_t* data, size_t length, int timeoutMs, const WakeEvent& wake,
                        int& error) {
  size_t sent = 0;
  while (sent < length) {
    // send() takes an int, so a call offers at most 1 GiB; 3 GiB need at least three rounds.
    const int chunk = static_cast<int>(std::min<size_t>(length - sent, 1 << 30));
    const int n = ::send(S(fd_), reinterpret_cast<const char*>(data + sent), chunk, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A return of 0 for a non-empty chunk sets no error number, so it is treated as a lost
    // connection.
    const int err = n < 0 ? WSAGetLastError() : WSAECONNRESET;
    if (WouldBlock(err)) {
      if (WaitForSocket(fd_, true, MsToMicros(timeoutMs), wake.socket(), error) != IoStatus::Ok) {
        return false;
      }
      continue;
    }
    error = err;
    return false;
  }
  return true;
}

// One attempt without waiting. A full send buffer comes back as Timeout, and a count below length
// is a normal success whose rest the caller must offer again.
IoResult TcpStream::SendSome(const uint8_t* data, size_t length) {
  IoResult result;
  const int chunk = static_cast<int>(std::min<size_t>(length, 1 << 30));
  const int n = ::send(S(fd_), reinterpret_cast<const char*>(data), chunk, 0);
  if (n >= 0) {
    result.count = static_cast<size_t>(n);
    return result;
  }
  const int err = WSAGetLastError();
  if (WouldBlock(err)) {
    result.status = IoStatus::Timeout;
    result.error = kErrorTimeout;
    return result;
  }
  result.status = IoStatus::Failed;
  result.error = err;
  return result;
}

IoResult TcpStream::ReceiveSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent* wake,
                                bool waitFirst) {
  IoResult result;
  const NativeSocket wakeSocket = wake ? wake->socket() : kNoSocket;
  // With waitFirst even a timeout of 0 goes through select() once. Otherwise recv is tried at
  // once, and a wait follows only when nothing is there.
  if (waitFirst) {
    result.status = WaitForSocket(fd_, false, timeout, wakeSocket, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
  const int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
  for (;;) {
    const int got = ::recv(S(fd_), reinterpret_cast<char*>(buffer), want, 0);
    if (got > 0) {
      result.count = static_cast<size_t>(got);
      result.status = IoStatus::Ok;
      return result;
    }
    // Zero bytes mean that the peer has finished sending. n must therefore be above 0, or an empty
    // request would look like a close.
    if (got == 0) {
      result.status = IoStatus::Closed;
      result.error = kErrorPeerClosed;
      return result;
    }
    const int err = WSAGetLastError();
    if (!WouldBlock(err)) {
      result.status = IoStatus::Failed;
      result.error = err;
      return result;
    }
    if (timeout == 0) {
      result.status = IoStatus::Timeout;
      result.error = kErrorTimeout;
      return result;
    }
    // After a successful wait the loop calls recv again. If that still finds nothing, the next
    // wait gets the full timeout anew.
    result.status = WaitForSocket(fd_, false, timeout, wakeSocket, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
}

void TcpStream::DiscardInput() {
  char sink[512];
  // Ends when nothing more is there, on a close or on an error. It relies on the socket being
  // non-blocking; a blocking one would hang here once it is empty.
  while (::recv(S(fd_), sink, sizeof sink, 0) > 0) {
  }
}

void TcpListener::Close() {
  CloseSocket(fd_);
}

// On a false return, failed names the step that went wrong. It starts as Socket, so only the later
// steps have to change it.
bool TcpListener::Open(const std::string& address, uint16_t port, int backlog, Step& failed,
                       int& error) {
  Close();
  failed = Step::Socket;
  if (!EnsureWinsock()) {
    error = WSANOTINITIALISED;
    return false;
  }
  sockaddr_storage storage{};
  int length = 0;
  bool dualStack = false;
  SOCKET s = INVALID_SOCKET;
  if (address.empty()) {
    // Both families on one socket; a system without IPv6 takes IPv4 alone.
    s = ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    const DWORD off = 0;
    // Windows creates IPv6 sockets with IPV6_V6ONLY on; it must be switched off before bind for
    // IPv4 clients to get in.
    if (s != INVALID_SOCKET && ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY,
                                            reinterpret_cast<const char*>(&off), sizeof off) == 0) {
      auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
      six->sin6_family = AF_INET6;
      six->sin6_addr = in6addr_any;
      six->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      dualStack = true;
    } else {
      if (s != INVALID_SOCKET) ::closesocket(s);
      // Leaves it to the common code below to create a socket of the family now in storage.
      s = INVALID_SOCKET;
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
    // AI_NUMERICHOST accepts only a numeric address, so no name lookup can delay the start.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
      failed = Step::Bind;
      error = WSAEADDRNOTAVAIL;
      return false;
    }
    // Copied out because freeaddrinfo releases the list; only its first entry is used.
    std::memcpy(&storage, found->ai_addr, found->ai_addrlen);
    length = static_cast<int>(found->ai_addrlen);
    ::freeaddrinfo(found);
  }
  if (s == INVALID_SOCKET) {
    s = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  }
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return false;
  }
  // From here on Close() releases the socket, as the bind and listen failures below do.
  fd_ = s;
  // SO_REUSEADDR on Windows lets another socket steal a port in use; exclusive use is the
  // Windows way to get the POSIX behaviour (a port in TIME_WAIT binds, one in use does not).
  const BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  // An IPv6 address given explicitly serves IPv6 only, which leaves the same port free for an IPv4
  // listener.
  if (storage.ss_family == AF_INET6 && !dualStack) {
    const DWORD on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  SetNonBlocking(s);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    failed = Step::Bind;
    error = WSAGetLastError();
    Close();
    return false;
  }
  if (::listen(s, backlog) != 0) {
    failed = Step::Listen;
    error = WSAGetLastError();
    Close();
    return false;
  }
  return true;
}

// The old connection in client is closed only once a new one is there; a failed accept leaves
// client untouched.
bool TcpListener::Accept(TcpStream& client, std::string& peerAddress, uint16_t& peerPort,
                         int& error) {
  sockaddr_storage address{};
  int len = sizeof address;
  const SOCKET s = ::accept(S(fd_), reinterpret_cast<sockaddr*>(&address), &len);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return false;
  }
  client.Close();
  client.fd_ = s;
  SetNonBlocking(s);  // an accepted socket inherits it, but say so
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  SetNoDelay(s);
  // A master that vanishes without a FIN (cable pulled) is noticed after about 90 s.
  // (Windows sends ten probes; the interval is what can be set.)
  tcp_keepalive keepAlive{1, 60000, 3000};
  // 60000 ms of silence and ten probes 3000 ms apart make the 90 s. WSAIoctl needs this variable
  // when it is called without an OVERLAPPED.
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
             nullptr);
  peerAddress = NumericText(reinterpret_cast<const sockaddr*>(&address));
  peerPort = ntohs(address.ss_family == AF_INET
                       ? reinterpret_cast<const sockaddr_in*>(&address)->sin_port
                       : reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return true;
}

// Loopback addresses come first within each family, and all IPv4 addresses before the IPv6 ones.
// If the host name cannot be had, the two loopbacks are the whole answer.
std::vector<std::string> LocalAddresses() {
  std::vector<std::string> v4{"127.0.0.1"}, v6{"::1"};
  char name[256] = {};
  if (!EnsureWinsock() || ::gethostname(name, sizeof name) != 0) return {"127.0.0.1", "::1"};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      auto& into = a->ai_family == AF_INET ? v4 : v6;
      std::string text = NumericText(a->ai_addr);
      // The host name may resolve to a loopback address or to the same one twice; each is listed
      // once.
      if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(std::move(text));
    }
    ::freeaddrinfo(found);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

// Errors that concern one connection or a passing state of the network, not the listening socket
// itself.
bool IsTransientAcceptError(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:  // the connection went away between select and accept
    case WSAEINTR:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:  // a conditional accept refused it
      return true;
    default:
      return false;
  }
}

// The process is out of sockets or buffers, so accepting again at once is likely to fail the same
// way.
bool IsResourceAcceptError(int error) {
  return error == WSAEMFILE || error == WSAENOBUFS;
}

// Windows waits with select() each time: nothing to keep between waits.
ReadySet::ReadySet(bool kept) : kept_(kept) {}

ReadySet::~ReadySet() = default;

IoStatus ReadySet::Wait(Micros timeout, const WakeEvent& wake, int& error) {
  // On the stack for the usual number of sockets: a listener waits here for every request.
  constexpr size_t kOnStack = 64;
  bool onStack[kOnStack + 1] = {};
  std::unique_ptr<bool[]> onHeap;
  bool* ready = onStack;
  if (fds_.size() > kOnStack) {
    onHeap.reset(new bool[fds_.size() + 1]());
    ready = onHeap.get();
  }
  bool woken = false;
  const int r = SelectWithWake(fds_.data(), interests_.data(), fds_.size(), timeout, wake.socket(),
                               ready, error, woken);
  // Cleared before the early returns, so that a cancelled, failed or timed-out wait leaves no
  // readiness from the wait before.
  ready_.assign(fds_.size(), false);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  // fds_, interests_ and ready_ run in parallel: index i means the same socket in all three.
  for (size_t i = 0; i < fds_.size(); ++i) ready_[i] = ready[i];
  return IoStatus::Ok;
}

}  // namespace platform
