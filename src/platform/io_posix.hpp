#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Error numbers for outcomes where Linux reports none, so that texts are deterministic:
// a peer that closed gives 0, a receive time-out EAGAIN, a wait ended by the wake event
// ECANCELED.
constexpr int kErrPeerClosed = 0;
constexpr int kErrTimeout = EAGAIN;
constexpr int kErrCancelled = ECANCELED;

enum class WaitResult { Ready, Timeout, Cancelled, Failed };

// Waits until fd has the requested events (POLLIN or POLLOUT), the time-out passes, or wakeFd
// (when >= 0) becomes readable; a negative time-out waits without limit. EINTR restarts the
// wait with the remaining time.
WaitResult WaitFor(int fd, short events, int timeoutMs, int wakeFd, int& error);

void CloseFd(int& fd);

// --- TCP ---
// A new TCP stream socket with SO_RCVTIMEO/SO_SNDTIMEO of ioTimeoutMs and no Nagle delay, not
// yet connected. -1 with error set on failure.
int TcpSocket(int ioTimeoutMs, int& error);

// Connects fd to ipv4 (dotted text) and port within timeoutMs; the socket stays blocking. An
// address that is not dotted IPv4, or is 0.0.0.0 (which reaches this very host on Linux), fails
// with EADDRNOTAVAIL. False with error set.
bool TcpConnect(int fd, const std::string& ipv4, uint16_t port, int timeoutMs, int& error);

// Sends all bytes (never raising SIGPIPE), each wait bounded by timeoutMs. False with error set.
bool TcpSendAll(int fd, const uint8_t* data, size_t length, int timeoutMs, int wakeFd, int& error);

// One receive of at most n bytes, waiting up to timeoutMs for data. Returns the count (> 0), or
// -1 with error set: kErrPeerClosed, kErrTimeout, kErrCancelled or the errno of recv.
// waitFirst waits before the first try: right for the start of a response or request, which is
// rarely there yet, and one system call cheaper then.
long TcpReceiveSome(int fd, uint8_t* buffer, size_t n, int timeoutMs, int wakeFd, int& error,
                    bool waitFirst = false);

// A listening TCP socket on every local IPv4 address with SO_REUSEADDR, not blocking (accept
// waits in WaitFor). On failure `failedStep` tells which call failed.
enum class ListenStep { Socket, Bind, Listen };
int TcpListen(uint16_t port, int backlog, int& error, ListenStep& failedStep);

// Accepts one pending connection as a blocking socket with no Nagle delay and the given receive
// time-out; `peer` receives the master's dotted IPv4 address. -1 with error set.
int TcpAccept(int listenFd, int recvTimeoutMs, std::string& peer, int& error);

// accept(2) errors that concern only the connection being accepted (or a network hiccup):
// the listener retries them.
bool IsTransientAcceptError(int error);
// Out of descriptors or memory: worth a pause and another try.
bool IsResourceAcceptError(int error);

// --- serial line ---
struct SerialLineSettings {
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;  // 2 selects two stop bits, every other value one
  char parity = 'N';     // 'E' even, 'O' odd, anything else none
};

// The device a port name stands for: "COMn" is /dev/ttyS(n-1); anything else is a path as given.
std::string SerialDevicePath(const std::string& name);

// Opens the device exclusively (TIOCEXCL and a non-blocking flock, which also holds for root),
// raw, with the line settings, and discards both driver buffers. -1 with error set on failure;
// failures of the line settings are not failures, as with any driver that ignores them.
int SerialOpen(const std::string& devicePath, const SerialLineSettings& line, int& error);

// Writes all bytes within deadlineMs in all. False with error set.
bool SerialWriteAll(int fd, const uint8_t* data, size_t length, int deadlineMs, int wakeFd,
                    int& error);

// One frame: waits up to totalMs for the first byte, then collects bytes until gapMs pass
// without one, capacity bytes arrived, or totalMs (from the start) are over. Returns the count
// (0 when the line stayed silent), or -1 with error set when the read failed or was cancelled.
long SerialReadFrame(int fd, uint8_t* buffer, size_t capacity, int gapMs, int totalMs, int wakeFd,
                     int& error);

void SerialDiscardInput(int fd);

}  // namespace platform
