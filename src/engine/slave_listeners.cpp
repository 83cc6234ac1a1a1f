// The slave's listener threads: one master at a time over TCP, or frames from the serial line.
#include <poll.h>

#include <chrono>
#include <system_error>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "platform/io_posix.hpp"
#include "text/language.hpp"

namespace {

constexpr int kBacklog = 5;
constexpr int kClientIdleMs = 500;
constexpr size_t kMaxMbapLength = 260;
constexpr int kRetryPauseMs = 100;
constexpr auto kRecvErrorLogInterval = std::chrono::seconds(1);

}  // namespace

bool ModbusConnection::OpenTcpListener() {
  int error = 0;
  platform::ListenStep failedStep = platform::ListenStep::Socket;
  listenSocket_ = platform::TcpListen(settings_.port, kBacklog, error, failedStep);
  if (listenSocket_ < 0) {
    if (failedStep == platform::ListenStep::Socket) {
      Log(Tr("Listen socket failed.", "Listen-Socket fehlgeschlagen."));
    } else if (Logging()) {
      Log((failedStep == platform::ListenStep::Bind
               ? Tr("Bind failed: ", "Bind fehlgeschlagen: ")
               : Tr("Listen failed: ", "Listen fehlgeschlagen: ")) +
          std::to_string(error));
    }
    return false;
  }
  if (Logging()) {
    Log(Tr("Slave listening on port ", "Slave lauscht auf Port ") + std::to_string(settings_.port) +
        " ...");
  }
  if (StartListener(&ModbusConnection::SlaveTcpListener)) return true;
  platform::CloseFd(listenSocket_);
  return false;
}

bool ModbusConnection::OpenRtuSlave() {
  if (Logging()) {
    Log(Tr("Opening ", "Oeffne ") + settings_.serialPort + " @ " +
        std::to_string(settings_.baudRate) + " Baud (Slave) ...");
  }
  serialFd_ = OpenSerialPort();
  if (serialFd_ < 0) {
    Log(Tr("Could not open serial port.", "Seriellen Port konnte nicht geoeffnet werden."));
    return false;
  }
  if (StartListener(&ModbusConnection::SlaveRtuListener)) return true;
  platform::CloseFd(serialFd_);
  return false;
}

bool ModbusConnection::StartListener(void (ModbusConnection::*body)()) {
  running_ = true;
  try {
    listener_ = std::thread(body, this);
    return true;
  } catch (const std::system_error&) {
    running_ = false;
    Log(Tr("Slave thread could not be started.", "Slave-Thread konnte nicht gestartet werden."));
    return false;
  }
}

bool ModbusConnection::AcceptClient(int& client, std::string& peer) {
  while (running_) {
    int error = 0;
    const platform::WaitResult r = platform::WaitFor(listenSocket_, POLLIN, -1, wake_.fd(), error);
    if (r == platform::WaitResult::Cancelled) return false;
    if (r == platform::WaitResult::Ready) {
      client = platform::TcpAccept(listenSocket_, kClientIdleMs, peer, error);
      if (client >= 0) return true;
      if (platform::IsTransientAcceptError(error)) continue;
      if (platform::IsResourceAcceptError(error)) {
        // Out of descriptors: pause so the process can recover, then try again.
        platform::WaitFor(wake_.fd(), POLLIN, kRetryPauseMs, -1, error);
        continue;
      }
    }
    if (running_) Log(Tr("Accept failed.", "Accept fehlgeschlagen."));
    return false;
  }
  return false;
}

void ModbusConnection::SlaveTcpListener() {
  Log(Tr("Slave TCP thread started.", "Slave TCP-Thread gestartet."));
  while (running_) {
    int client = -1;
    std::string peer;
    if (!AcceptClient(client, peer)) break;
    if (Logging()) Log(Tr("Client connected: ", "Client verbunden: ") + peer);
    clientSocket_ = client;
    ServeTcpClient();
    platform::CloseFd(clientSocket_);
    Log(Tr("Client disconnected.", "Client getrennt."));
  }
  Log(Tr("Slave TCP thread stopped.", "Slave TCP-Thread beendet."));
}

void ModbusConnection::ServeTcpClient() {
  std::vector<uint8_t> adu;
  std::vector<uint8_t> body;
  while (running_) {
    if (!TcpReceive(clientSocket_, adu, 6, kClientIdleMs, true)) return;
    const size_t n = static_cast<size_t>(adu[4] << 8 | adu[5]);
    if (n == 0 || n > kMaxMbapLength) return;
    if (!TcpReceive(clientSocket_, body, n, kClientIdleMs)) return;
    adu.insert(adu.end(), body.begin(), body.end());
    HandleRequest(adu, clientSocket_);
  }
}

void ModbusConnection::SlaveRtuListener() {
  Log(Tr("Slave RTU thread started.", "Slave RTU-Thread gestartet."));
  std::vector<uint8_t> frame;
  auto lastErrorText = std::chrono::steady_clock::now() - kRecvErrorLogInterval;
  while (running_) {
    int error = 0;
    if (!RtuRead(frame, error)) {
      // A line that fails at once every time (an unplugged adapter gives EIO) must neither spin
      // nor flood the log: pause, and repeat the text at most once a second. The failure that
      // Disconnect causes is always written.
      const auto now = std::chrono::steady_clock::now();
      if (error == platform::kErrCancelled || now - lastErrorText >= kRecvErrorLogInterval) {
        Log(Tr("RTU recv error.", "RTU recv Fehler."));
        lastErrorText = now;
      }
      platform::WaitFor(wake_.fd(), POLLIN, kRetryPauseMs, -1, error);
      continue;
    }
    if (frame.empty()) continue;
    if (Logging()) Log("RX: " + HexDump(frame));
    if (frame.size() < 4) continue;
    if (!RtuCrcValid(frame)) {
      Log(Tr("RTU CRC error.", "RTU CRC Fehler."));
      continue;
    }
    if (frame[0] == settings_.unitId) HandleRequest(frame, -1);
  }
  Log(Tr("Slave RTU thread stopped.", "Slave RTU-Thread beendet."));
}
