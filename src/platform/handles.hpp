// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wake_event.hpp"

// The OS handles the engine works with: a TCP connection, a listening socket, a serial line and
// a set of them to wait on. Each owns its descriptor and closes it exactly once. Every wait ends
// early when the given wake event is signalled.
namespace platform {

enum class IoStatus { Ok, Timeout, Cancelled, Closed, Failed };

struct IoResult {
  IoStatus status = IoStatus::Ok;
  size_t count = 0;  // bytes moved
  // The number for texts: kErrorPeerClosed, kErrorTimeout, kErrorCancelled, otherwise the
  // system's own number (errno; on Windows WSAGetLastError or GetLastError).
  int error = 0;
};

// Error numbers for outcomes where the system reports none, so that texts are deterministic:
// a peer that closed, a time-out, a wait ended by the wake event. POSIX: 0, EAGAIN, ECANCELED.
// Windows: 0, WSAETIMEDOUT, ERROR_OPERATION_ABORTED.
inline constexpr int kErrorPeerClosed = 0;
#ifdef _WIN32
inline constexpr int kErrorTimeout = 10060;
inline constexpr int kErrorCancelled = 995;
#else
inline constexpr int kErrorTimeout = 11;
inline constexpr int kErrorCancelled = 125;
#endif

// Time-outs in microseconds; a negative one waits without limit.
using Micros = int64_t;

// A socket as the system names it: a descriptor on POSIX, a SOCKET (pointer-sized) on Windows.
#ifdef _WIN32
using NativeSocket = uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

class TcpStream {
 public:
  TcpStream() = default;
  ~TcpStream() { Close(); }
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoSocket; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves host (a numeric IPv4 or IPv6 address, or a name from /etc/hosts or DNS; the
  // caller has checked its form) and connects within timeoutMs, trying each address the name
  // has in the resolver's order. `resolved` receives the numeric address connected to. A name
  // that does not resolve leaves the resolver's reason in `notFound` (error then 0).
  bool Connect(const std::string& host, uint16_t port, int timeoutMs, const WakeEvent& wake,
               std::string& resolved, int& error, std::string& notFound);
  bool SendAll(const uint8_t* data, size_t length, int timeoutMs, const WakeEvent& wake,
               int& error);
  // Sends what the system takes at once, without waiting: Ok with the count (0 included), or
  // Timeout when nothing could be taken, or Failed / Closed.
  IoResult SendSome(const uint8_t* data, size_t length);
  // One receive of at most n bytes. waitFirst waits before trying (right when the bytes are not
  // expected to be there yet: one system call fewer). timeout 0 only takes what is there.
  IoResult ReceiveSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent* wake,
                       bool waitFirst);
  void DiscardInput();  // drops whatever has arrived and not been read
  bool IsOpen() const { return fd_ != kNoSocket; }
  void Close();
  // Closes with a reset (RST) instead of an orderly end, as a device that reboots would.
  void Reset();

 private:
  friend class TcpListener;
  friend class ReadySet;
  NativeSocket fd_ = kNoSocket;
};

class TcpListener {
 public:
  enum class Step { Socket, Bind, Listen };
  TcpListener() = default;
  ~TcpListener() { Close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // On a numeric address of this machine, or on every address when it is empty (IPv6 and IPv4
  // on one socket where the system has IPv6, otherwise IPv4), SO_REUSEADDR. On failure
  // `failed` names the call.
  bool Open(const std::string& address, uint16_t port, int backlog, Step& failed, int& error);
  // One pending connection, with TCP keep-alive on and no Nagle delay. False with error set.
  // peerAddress is numeric; an IPv4 master reaching an IPv6 socket shows as its IPv4 address.
  bool Accept(TcpStream& client, std::string& peerAddress, uint16_t& peerPort, int& error);
  bool IsOpen() const { return fd_ != kNoSocket; }
  void Close();

 private:
  friend class ReadySet;
  NativeSocket fd_ = kNoSocket;
};

// The numeric addresses of this machine's interfaces, loopback included, IPv4 first.
std::vector<std::string> LocalAddresses();

// accept(2) errors that concern only the connection being accepted: worth another try.
bool IsTransientAcceptError(int error);
// Out of descriptors or memory: worth a pause and another try.
bool IsResourceAcceptError(int error);

struct SerialLineSettings {
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;  // 2 selects two stop bits, every other value one
  char parity = 'N';     // 'E' even, 'O' odd, anything else none
};

// The device a port name stands for. POSIX: "COMn" is /dev/ttyS(n-1). Windows: "COMn" is
// \\.\COMn (the form every port number needs, also above 9). Anything else is a path as given.
std::string SerialDevicePath(const std::string& name);

// Whether an error of SerialPort::Open means another program holds the port.
bool IsPortInUseError(int error);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Exclusive (TIOCEXCL and a non-blocking flock), raw, with the line settings; both driver
  // buffers discarded. Failures of the line settings are not failures.
  bool Open(const std::string& devicePath, const SerialLineSettings& line, int& error);
  bool WriteAll(const uint8_t* data, size_t length, int deadlineMs, const WakeEvent& wake,
                int& error);
  // One read of at most n bytes, waiting up to timeout for the first.
  IoResult ReadSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent& wake);
  void DiscardInput();
#ifdef _WIN32
  bool IsOpen() const {
    return handle_ != nullptr;
  }
#else
  bool IsOpen() const {
    return fd_ >= 0;
  }
#endif
  void Close();

 private:
#ifdef _WIN32
  bool SetReadTimeout(Micros timeout);
  void* handle_ = nullptr;  // HANDLE, opened for overlapped I/O; null when closed
  void* readEvent_ = nullptr;
  void* writeEvent_ = nullptr;
  int64_t readTimeoutMs_ = -2;  // what COMMTIMEOUTS hold now, so each read sets them only on change
#else
  int fd_ = -1;
#endif
};

// Waits on several sockets at once.
class ReadySet {
 public:
  enum Interest : uint8_t { kRead = 1, kWrite = 2 };
  void Clear() {
    fds_.clear();
    interests_.clear();
  }
  size_t Add(const TcpListener& listener) { return Push(listener.fd_, kRead); }
  // interest: kRead, kWrite or both.
  size_t Add(const TcpStream& stream, uint8_t interest = kRead) {
    return Push(stream.fd_, interest);
  }
  // Until one is ready for what it was added for (or hung up), the time-out passes, or wake is
  // signalled.
  IoStatus Wait(Micros timeout, const WakeEvent& wake, int& error);
  bool Ready(size_t index) const { return ready_[index]; }

 private:
  size_t Push(NativeSocket fd, uint8_t interest) {
    fds_.push_back(fd);
    interests_.push_back(interest);
    return fds_.size() - 1;
  }
  std::vector<NativeSocket> fds_;
  std::vector<uint8_t> interests_;
  std::vector<uint8_t> ready_;  // bytes, not bits: set and read for every request
};

// Sleeps for the time unless wake is signalled first; false when woken.
bool SleepFor(Micros duration, const WakeEvent& wake);

}  // namespace platform
