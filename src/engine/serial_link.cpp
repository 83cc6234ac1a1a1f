// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/serial_link.hpp"

#include "text/error_text.hpp"
#include "text/language.hpp"

// Drives one serial port and turns its failures into text for the user. Open stores the port name
// before it tries the port, so PeerAddress names it even after a failed open. Send and Receive
// wait with the same wake event, which is how one Cancel reaches either of them.
std::string SerialLink::OpeningText(const ConnectionSettings& settings) const {
  return Tr("Opening ", "Öffne ") + settings.serialPort + " @ " +
         std::to_string(settings.baudRate) + (slave_ ? " Baud (Slave) ..." : " Baud ...");
}

bool SerialLink::Open(const ConnectionSettings& settings, std::string& failureText) {
  name_ = settings.serialPort;
  const platform::SerialLineSettings line{settings.baudRate, settings.dataBits, settings.stopBits,
                                          settings.parity};
  int error = 0;
  if (port_.Open(platform::SerialDevicePath(settings.serialPort), line, error)) return true;
  failureText =
      Tr("Could not open serial port: ", "Seriellen Port konnte nicht geöffnet werden: ") +
      std::string(platform::IsPortInUseError(error) ? Tr("port in use, ", "Port belegt, ") : "") +
      ErrorNumberText(error);
  return false;
}

// A frame of 256 bytes gets 10 * 256 + 1000 = 3560 ms.
bool SerialLink::Send(const uint8_t* bytes, size_t length, std::string& failureText) {
  int error = 0;
  // Time for the bytes themselves at the slowest usual speed, and a second for the driver.
  const int deadlineMs = 10 * static_cast<int>(length) + 1000;
  if (port_.WriteAll(bytes, length, deadlineMs, wake_, error)) return true;
  // A later successful send does not reset this; it holds the last failure.
  lastSendError_ = error;
  failureText = Tr("RTU send error.", "RTU-Sendefehler.");
  return false;
}

platform::IoResult SerialLink::Receive(uint8_t* buffer, size_t n, platform::Micros timeout) {
  return port_.ReadSome(buffer, n, timeout, wake_);
}

std::string SerialLink::ReceiveFailureText(const platform::IoResult& result) const {
  // Silence is no error, so a timeout gives an empty text.
  if (result.status == platform::IoStatus::Timeout) return "";
  return Tr("RTU recv error.", "RTU-Empfangsfehler.");
}
