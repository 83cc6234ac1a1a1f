#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

// libmodbus as an independent Modbus TCP slave on 127.0.0.1, serving one master connection
// after another until destroyed. Registers and bits 0..999 exist; beyond that libmodbus answers
// exception 2 (illegal data address).
class LibmodbusTcpServer {
 public:
  LibmodbusTcpServer();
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
