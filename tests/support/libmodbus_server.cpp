// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/libmodbus_server.hpp"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// Runs libmodbus slaves on threads of their own, over TCP or a serial line. The constructors fill
// the mapping before they start the thread, and the destructors join it before they free the
// context and mapping it works on. The TCP thread sleeps in poll without a timeout and is woken
// through an eventfd, while the serial one looks at an atomic flag between two receives.
LibmodbusTcpServer::LibmodbusTcpServer(std::function<void(modbus_mapping_t*)> init, uint16_t port) {
  ctx_ = modbus_new_tcp("127.0.0.1", port);
  mapping_ = modbus_mapping_new(1000, 1000, 1000, 1000);
  if (init) init(mapping_);
  listenFd_ = modbus_tcp_listen(ctx_, 4);
  // A server started again on the port it had: while it was away, an outgoing connection of
  // another test may have been given that port as its own, so try for a while.
  for (int i = 0; listenFd_ < 0 && port != 0 && i < 100; ++i) {
    // 100 tries 50 ms apart: the constructor gives up after about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    listenFd_ = modbus_tcp_listen(ctx_, 4);
  }
  if (listenFd_ < 0) {
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);
    throw std::runtime_error("libmodbus listen failed");
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // With port 0 the system chose the port, so the real one is read back from the socket.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

LibmodbusTcpServer::~LibmodbusTcpServer() {
  const uint64_t one = 1;
  // Nobody reads the eventfd, so it stays readable and ends whichever of the two polls Run is in
  // or enters next.
  [[maybe_unused]] ssize_t w = write(stopFd_, &one, sizeof one);
  thread_.join();
  close(listenFd_);
  close(stopFd_);
  modbus_mapping_free(mapping_);
  modbus_free(ctx_);
}

void LibmodbusTcpServer::Run() {
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    modbus_set_socket(ctx_, client);
    for (;;) {
      // Watching stopFd_ here too lets the destructor end the thread while a master stays
      // connected but silent.
      pollfd q[2] = {{client, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(q, 2, -1) <= 0 || (q[1].revents & POLLIN)) {
        close(client);
        return;
      }
      const int rc = modbus_receive(ctx_, query);
      if (rc == 0) continue;  // a request for another unit, ignored
      if (rc < 0) break;
      modbus_reply(ctx_, query, rc, mapping_);
    }
    close(client);
  }
}

LibmodbusRtuServer::LibmodbusRtuServer(const std::string& device, int unitId,
                                       std::function<void(modbus_mapping_t*)> init) {
  ctx_ = modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1);
  mapping_ = modbus_mapping_new(1000, 1000, 1000, 1000);
  if (init) init(mapping_);
  modbus_set_slave(ctx_, unitId);
  // Without a connection no thread starts and ok_ stays false, which is why the destructor asks
  // joinable first.
  if (modbus_connect(ctx_) != 0) return;
  // Wake up now and then to see whether the test is over.
  modbus_set_indication_timeout(ctx_, 0, 200000);
  ok_ = true;
  thread_ = std::thread([this] {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
      const int rc = modbus_receive(ctx_, query);
      if (rc > 0) modbus_reply(ctx_, query, rc, mapping_);
    }
  });
}

LibmodbusRtuServer::~LibmodbusRtuServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  modbus_close(ctx_);
  modbus_mapping_free(mapping_);
  modbus_free(ctx_);
}
