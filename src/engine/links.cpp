// The transport links: the only code of the connection that performs I/O. Every frame that
// leaves or arrives is written to the log as a "TX: " or "RX: " line.
#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "platform/io_posix.hpp"
#include "text/language.hpp"

namespace {

// Carries out the connection's I/O: it opens a TCP client socket or a serial port, and sends and
// receives over either. OpenTcpClient and OpenRtuMaster store their descriptor in masterSocket_ or
// serialFd_. The TCP transfer functions are told which socket to use, while the RTU ones work on
// serialFd_, so that must hold an open port first. Transfers pass wake_.fd() to the platform
// layer, and failures are reported as false with a log text, except for a serial read that brought
// no bytes.
constexpr int kSerialGapMs = 50;
constexpr size_t kRtuFrameMax = 256;
constexpr int kSerialReadTotalMs = 10 * static_cast<int>(kRtuFrameMax) + 1000;  // 3560 ms

}  // namespace

bool ModbusConnection::OpenTcpClient() {
  int error = 0;
  masterSocket_ = platform::TcpSocket(kTcpTimeoutMs, error);
  if (masterSocket_ < 0) {
    Log(Tr("Socket creation failed.", "Socket-Erstellung fehlgeschlagen."));
    return false;
  }
  // Asking Logging() first avoids building the text when nobody wants it.
  if (Logging()) {
    Log(Tr("Connecting to ", "Verbinde mit ") + settings_.ipAddress + ":" +
        std::to_string(settings_.port) + " ...");
  }
  if (platform::TcpConnect(masterSocket_, settings_.ipAddress, settings_.port, kTcpTimeoutMs,
                           error)) {
    return true;
  }
  if (Logging()) {
    Log(Tr("TCP connection failed: ", "TCP-Verbindung fehlgeschlagen: ") + std::to_string(error));
  }
  // The socket already exists when connecting fails, so it has to be given back here.
  platform::CloseFd(masterSocket_);
  return false;
}

// Neither stores nor logs anything: a negative result tells the caller that opening failed, and
// the error number is not passed on.
int ModbusConnection::OpenSerialPort() {
  const platform::SerialLineSettings line{settings_.baudRate, settings_.dataBits,
                                          settings_.stopBits, settings_.parity};
  int error = 0;
  return platform::SerialOpen(platform::SerialDevicePath(settings_.serialPort), line, error);
}

bool ModbusConnection::OpenRtuMaster() {
  if (Logging()) {
    Log(Tr("Opening ", "Oeffne ") + settings_.serialPort + " @ " +
        std::to_string(settings_.baudRate) + " Baud ...");
  }
  serialFd_ = OpenSerialPort();
  if (serialFd_ >= 0) return true;
  Log(Tr("Could not open serial port.", "Seriellen Port konnte nicht geoeffnet werden."));
  return false;
}

bool ModbusConnection::TcpSend(int socket, const uint8_t* bytes, size_t length) {
  int error = 0;
  if (!platform::TcpSendAll(socket, bytes, length, kTcpTimeoutMs, wake_.fd(), error)) {
    if (Logging()) Log(Tr("TCP send error: ", "TCP send Fehler: ") + std::to_string(error));
    return false;
  }
  // Logged after the send succeeded, so a TX line stands for bytes the platform call accepted in
  // full.
  if (Logging()) Log("TX: " + HexDump(bytes, length));
  return true;
}

// Collects exactly n bytes over as many receives as it takes. timeoutMs is handed to each of them
// anew, so the whole read can outlast a single time-out.
bool ModbusConnection::TcpReceive(int socket, std::vector<uint8_t>& buffer, size_t n, int timeoutMs,
                                  bool waitFirst) {
  buffer.resize(n);
  size_t got = 0;
  while (got < n) {
    int error = 0;
    // waitFirst applies only while nothing has arrived; once a first piece is in, false is passed.
    const long r = platform::TcpReceiveSome(socket, buffer.data() + got, n - got, timeoutMs,
                                            wake_.fd(), error, waitFirst && got == 0);
    if (r < 0) {
      if (Logging()) Log(Tr("TCP recv error: ", "TCP recv Fehler: ") + std::to_string(error));
      // Leaves just what arrived: a failure after 5 of 12 bytes gives a buffer of 5.
      buffer.resize(got);
      return false;
    }
    got += static_cast<size_t>(r);
  }
  if (Logging()) Log("RX: " + HexDump(buffer));
  return true;
}

bool ModbusConnection::RtuSend(const uint8_t* bytes, size_t length) {
  int error = 0;
  // Ten milliseconds per byte plus one second, the same rule as for kSerialReadTotalMs: 8 bytes
  // get 1080 ms.
  const int deadlineMs = 10 * static_cast<int>(length) + 1000;
  if (!platform::SerialWriteAll(serialFd_, bytes, length, deadlineMs, wake_.fd(), error)) {
    Log(Tr("RTU send error.", "RTU send Fehler."));
    return false;
  }
  if (Logging()) Log("TX: " + HexDump(bytes, length));
  return true;
}

bool ModbusConnection::RtuRead(std::vector<uint8_t>& buffer, int& error) {
  buffer.resize(kRtuFrameMax);
  const long n = platform::SerialReadFrame(serialFd_, buffer.data(), kRtuFrameMax, kSerialGapMs,
                                           kSerialReadTotalMs, wake_.fd(), error);
  // A failure also leaves an empty buffer, so only the return value tells it from a read that
  // brought nothing.
  buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return n >= 0;
}

bool ModbusConnection::RtuReceive(std::vector<uint8_t>& buffer) {
  int error = 0;
  if (!RtuRead(buffer, error)) {
    Log(Tr("RTU recv error.", "RTU recv Fehler."));
    return false;
  }
  // No bytes is not an error here, so it returns false without a log line.
  if (buffer.empty()) return false;
  if (Logging()) Log("RX: " + HexDump(buffer));
  return true;
}
