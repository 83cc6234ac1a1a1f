// SPDX-License-Identifier: GPL-3.0-or-later
// Sockets through Winsock 2. Every socket is non-blocking from its creation; waits use select()
// over the socket and the wake event's socket, which is the Windows form of the POSIX poll().
#define FD_SETSIZE 1024  // the slave listener waits on the listener plus every master
#include "platform/io_win.hpp"

#include <mstcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/clock.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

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
  const auto end = Clock::now() + std::chrono::microseconds(timeout < 0 ? 0 : timeout);
  woken = false;
  for (;;) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (size_t i = 0; i < n; ++i) {
      if (interests[i] & ReadySet::kRead) FD_SET(S(sockets[i]), &readable);
      if (interests[i] & ReadySet::kWrite) FD_SET(S(sockets[i]), &writable);
      FD_SET(S(sockets[i]), &failed);
    }
    if (wake != kNoSocket) FD_SET(S(wake), &readable);
    timeval tv{};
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
    if (wake != kNoSocket && FD_ISSET(S(wake), &readable)) {
      woken = true;
      error = kErrorCancelled;
      return r;
    }
    for (size_t i = 0; i < n; ++i) {
      ready[i] = ((interests[i] & ReadySet::kRead) && FD_ISSET(S(sockets[i]), &readable)) ||
                 ((interests[i] & ReadySet::kWrite) && FD_ISSET(S(sockets[i]), &writable)) ||
                 FD_ISSET(S(sockets[i]), &failed);
    }
    return r;
  }
}

void SetNoDelay(SOCKET s) {
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

bool HostNameCharacters(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

// Dotted IPv4, or a name resolved to its first IPv4 address; as on POSIX.
bool ResolveIpv4(const std::string& given, in_addr& address, int& error) {
  const size_t first = given.find_first_not_of(" \t");
  const size_t last = given.find_last_not_of(" \t");
  const std::string host = first == std::string::npos ? "" : given.substr(first, last - first + 1);
  error = WSAEADDRNOTAVAIL;
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
    return address.s_addr != htonl(INADDR_ANY);
  }
  if (host.empty() || !HostNameCharacters(host)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address.s_addr != htonl(INADDR_ANY);
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void CloseSocket(NativeSocket& s) {
  if (s != kNoSocket) ::closesocket(S(s));
  s = kNoSocket;
}

bool WouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

}  // namespace

bool EnsureWinsock() {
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
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  return IoStatus::Ok;
}

bool SleepFor(Micros duration, const WakeEvent& wake) {
  if (duration <= 0) return true;
  if (wake.event()) return WaitForSingleObject(wake.event(), WaitMillis(duration)) != WAIT_OBJECT_0;
  Sleep(WaitMillis(duration));
  return true;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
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

bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs,
                        const WakeEvent& wake, std::string& resolved, int& error) {
  Close();
  if (!EnsureWinsock()) {
    error = WSANOTINITIALISED;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!ResolveIpv4(host, address.sin_addr, error)) return false;
  resolved = Dotted(address.sin_addr);
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return false;
  }
  fd_ = s;
  SetNoDelay(s);
  if (!SetNonBlocking(s)) {
    error = WSAGetLastError();
    Close();
    return false;
  }
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  error = WSAGetLastError();
  if (!WouldBlock(error)) {
    Close();
    return false;
  }
  // A failed connect shows in the error set; its reason is SO_ERROR.
  const IoStatus r = WaitForSocket(fd_, true, MsToMicros(timeoutMs), wake.socket(), error);
  if (r == IoStatus::Timeout) error = WSAETIMEDOUT;
  int soError = 0;
  int len = sizeof soError;
  if (r == IoStatus::Ok &&
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
    soError = WSAGetLastError();
  }
  if (r != IoStatus::Ok || soError != 0) {
    if (soError != 0) error = soError;
    Close();
    return false;
  }
  return true;
}

bool TcpStream::SendAll(const uint8_t* data, size_t length, int timeoutMs, const WakeEvent& wake,
                        int& error) {
  size_t sent = 0;
  while (sent < length) {
    const int chunk = static_cast<int>(std::min<size_t>(length - sent, 1 << 30));
    const int n = ::send(S(fd_), reinterpret_cast<const char*>(data + sent), chunk, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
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
    result.status = WaitForSocket(fd_, false, timeout, wakeSocket, result.error);
    if (result.status != IoStatus::Ok) return result;
  }
}

void TcpStream::DiscardInput() {
  char sink[512];
  while (::recv(S(fd_), sink, sizeof sink, 0) > 0) {
  }
}

void TcpListener::Close() {
  CloseSocket(fd_);
}

bool TcpListener::Open(uint16_t port, int backlog, Step& failed, int& error) {
  Close();
  failed = Step::Socket;
  if (!EnsureWinsock()) {
    error = WSANOTINITIALISED;
    return false;
  }
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return false;
  }
  fd_ = s;
  // SO_REUSEADDR on Windows lets another socket steal a port in use; exclusive use is the
  // Windows way to get the POSIX behaviour (a port in TIME_WAIT binds, one in use does not).
  const BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  SetNonBlocking(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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

bool TcpListener::Accept(TcpStream& client, std::string& peerAddress, uint16_t& peerPort,
                         int& error) {
  sockaddr_in address{};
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
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
             nullptr);
  peerAddress = Dotted(address.sin_addr);
  peerPort = ntohs(address.sin_port);
  return true;
}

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

bool IsResourceAcceptError(int error) {
  return error == WSAEMFILE || error == WSAENOBUFS;
}

IoStatus ReadySet::Wait(Micros timeout, const WakeEvent& wake, int& error) {
  std::unique_ptr<bool[]> ready(new bool[fds_.size() + 1]());
  bool woken = false;
  const int r = SelectWithWake(fds_.data(), interests_.data(), fds_.size(), timeout, wake.socket(),
                               ready.get(), error, woken);
  ready_.assign(fds_.size(), false);
  if (woken) return IoStatus::Cancelled;
  if (r < 0) return IoStatus::Failed;
  if (r == 0) return IoStatus::Timeout;
  for (size_t i = 0; i < fds_.size(); ++i) ready_[i] = ready[i];
  return IoStatus::Ok;
}

}  // namespace platform
