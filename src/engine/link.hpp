// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/connection_settings.hpp"
#include "platform/handles.hpp"

// The one seam between the Modbus engine and a byte stream: a TCP connection, a serial line, or
// a scripted fake in tests. Framing is not the link's business; it moves bytes, waits with a
// time-out and says what went wrong in its own words.
class Link {
 public:
  virtual ~Link() = default;

  // The progress line written before a possibly slow open ("Connecting to ...").
  virtual std::string OpeningText(const ConnectionSettings& settings) const = 0;
  // False with the failure text set.
  virtual bool Open(const ConnectionSettings& settings, std::string& failureText) = 0;
  // False with the failure text set.
  virtual bool Send(const uint8_t* bytes, size_t length, std::string& failureText) = 0;
  // The system's error number of the last failed Send (kErrorTimeout when it timed out).
  virtual int LastSendError() const { return 0; }
  // One receive of at most n bytes, waiting up to timeout for the first. A Timeout means the
  // whole time passed in silence.
  virtual platform::IoResult Receive(uint8_t* buffer, size_t n, platform::Micros timeout) = 0;
  // The text for a failed receive; empty where the link writes none (silence on a serial line).
  virtual std::string ReceiveFailureText(const platform::IoResult& result) const = 0;
  virtual void DiscardInput() = 0;
  // Ends every wait of this link at once, from any thread, until Close.
  virtual void Cancel() = 0;
  virtual void Close() = 0;

  // True on a serial line, where silence between bytes ends a frame; a TCP stream has none.
  virtual bool KeepsSilence() const = 0;
  // The far end as the trace records it: dotted IPv4 and port, or the serial port's name.
  virtual std::string PeerAddress() const = 0;
  virtual uint16_t PeerPort() const = 0;
};
