// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <thread>

// Raw Winsock peers on 127.0.0.1 for the Windows engine tests.

// A port that was free a moment ago.
uint16_t FreePort();

// Accepts connections and reads requests without ever answering, until destroyed; counts the
// bytes it received.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  uint16_t port() const { return port_; }
  size_t received() const { return received_.load(); }

 private:
  void Run();
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> received_{0};
  std::thread thread_;
};
