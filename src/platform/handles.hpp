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
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_), serial_(other.serial_) {
    other.fd_ = kNoSocket;
  }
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
  // Which socket fd_ is: a number the system gives again once it was closed, this never.
  uint64_t serial_ = 0;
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
  uint64_t serial_ = 0;  // as TcpStream's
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
  // kept: the set is filled afresh for every wait with mostly the same sockets (a listener's
  // loop), and on Linux keeps them registered with the system (epoll) from wait to wait instead
  // of handing every one over again with each wait. Every socket still open is then added for
  // each wait (interest 0 for one that waits for nothing this time); one left out is taken for
  // closed, so the set never touches a descriptor number the system may have given to another.
  explicit ReadySet(bool kept = false);
  ~ReadySet();
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;
  void Clear() {
    fds_.clear();
    interests_.clear();
    serials_.clear();
  }
  size_t Add(const TcpListener& listener) { return Push(listener.fd_, kRead, listener.serial_); }
  // interest: kRead, kWrite, both, or 0 (not waited on: never ready).
  size_t Add(const TcpStream& stream, uint8_t interest = kRead) {
    return Push(stream.fd_, interest, stream.serial_);
  }
  // Until one is ready for what it was added for (or hung up), the time-out passes, or wake is
  // signalled.
  IoStatus Wait(Micros timeout, const WakeEvent& wake, int& error);
  bool Ready(size_t index) const { return ready_[index]; }

 private:
  size_t Push(NativeSocket fd, uint8_t interest, uint64_t serial) {
    fds_.push_back(fd);
    interests_.push_back(interest);
    serials_.push_back(serial);
    return fds_.size() - 1;
  }
  IoStatus WaitKept(Micros timeout, const WakeEvent& wake, int& error);
  std::vector<NativeSocket> fds_;
  std::vector<uint8_t> interests_;
  std::vector<uint64_t> serials_;
  std::vector<uint8_t> ready_;  // bytes, not bits: set and read for every request
  // Kept registrations (Linux): per descriptor the socket's serial and interest as registered.
  struct Registered {
    uint64_t serial = 0;  // 0: none
    uint8_t interest = 0;
    uint64_t round = 0;  // the last wait it was added for
  };
  bool kept_ = false;
  int epoll_ = -1;
  int wakeFd_ = -1;  // the wake descriptor registered
  uint64_t round_ = 0;
  std::vector<Registered> registered_;  // by descriptor
  std::vector<int32_t> indexOf_;        // by descriptor: its place in this wait, -1 none
};

// Sleeps for the time unless wake is signalled first; false when woken.
bool SleepFor(Micros duration, const WakeEvent& wake);

}  // namespace platform
