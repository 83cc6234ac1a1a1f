// SPDX-License-Identifier: GPL-3.0-or-later
#include "win_peers.hpp"

#include <ws2tcpip.h>

#include <stdexcept>
#include <vector>

namespace {

// Provides a port number that nothing listens on and a peer that accepts connections and counts
// the bytes it gets but never answers. Both begin with LoopbackListener, whose static Winsock
// object starts the library once, before the first socket call. SilentPeer serves its clients on
// one thread, which must be joined before the listener is closed.
struct Winsock {
  Winsock() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

SOCKET LoopbackListener(uint16_t& port) {
  static Winsock winsock;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // The address was zeroed, so bind gets port 0 and the system picks a free one; getsockname then
  // reads back which.
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("loopback bind failed");
  }
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

uint16_t FreePort() {
  uint16_t port = 0;
  ::closesocket(LoopbackListener(port));
  return port;
}

SilentPeer::SilentPeer() {
  listener_ = LoopbackListener(port_);
  if (::listen(listener_, 8) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { Run(); });
}

SilentPeer::~SilentPeer() {
  stop_ = true;
  thread_.join();
  ::closesocket(listener_);
}

// Polls in 20 ms steps so that the destructor's stop is seen soon; bounded by the test's life.
void SilentPeer::Run() {
  std::vector<SOCKET> clients;
  while (!stop_) {
    fd_set readable;
    // select overwrites the set with the sockets that are ready, so it is rebuilt each round.
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    for (SOCKET c : clients) FD_SET(c, &readable);
    timeval tv{0, 20000};
    if (::select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;
    if (FD_ISSET(listener_, &readable)) {
      const SOCKET c = ::accept(listener_, nullptr, nullptr);
      if (c != INVALID_SOCKET) clients.push_back(c);
    }
    for (SOCKET c : clients) {
      // A client accepted just above was not in this round's set and is read from the next round
      // on.
      if (!FD_ISSET(c, &readable)) continue;
      char buffer[512];
      const int n = ::recv(c, buffer, sizeof buffer, 0);
      if (n > 0) received_ += static_cast<size_t>(n);
    }
  }
  for (SOCKET c : clients) ::closesocket(c);
}
