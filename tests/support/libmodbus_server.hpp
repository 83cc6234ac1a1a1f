// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

// libmodbus as an independent Modbus TCP slave on 127.0.0.1, serving one master connection
// after another until destroyed. Registers and bits 0..999 exist; beyond that libmodbus answers
// exception 2 (illegal data address).
// `init` fills the mapping before the server thread starts (afterwards only that thread touches
// it). Port 0 picks a free one; a given one lets a test start a server again where it was.
class LibmodbusTcpServer {
 public:
  explicit LibmodbusTcpServer(std::function<void(_modbus_mapping_t*)> init = {}, uint16_t port = 0);
  ~LibmodbusTcpServer();
  uint16_t port() const { return port_; }
  _modbus_mapping_t* mapping() { return mapping_; }

 private:
  void Run();
  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* mapping_ = nullptr;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// libmodbus as an independent Modbus RTU slave with the given unit id on a serial device (one
// end of a SocatPair), until destroyed.
class LibmodbusRtuServer {
 public:
  LibmodbusRtuServer(const std::string& device, int unitId,
                     std::function<void(_modbus_mapping_t*)> init = {});
  ~LibmodbusRtuServer();
  bool ok() const { return ok_; }

 private:
  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* mapping_ = nullptr;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};
