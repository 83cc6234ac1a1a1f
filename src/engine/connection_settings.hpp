#pragma once

#include <cstdint>
#include <string>

// The record handed to Connect. Every caller starts from the defaults and overwrites what it knows.
struct ConnectionSettings {
  enum Transport : int32_t { Tcp = 0, Rtu = 1 };  // any value other than Tcp means RTU
  enum Role : int32_t { Master = 0, Slave = 1 };  // any value other than Master means slave

  int32_t transport = Tcp;
  int32_t role = Master;
  std::string ipAddress = "192.168.56.101";  // slave to connect to (TCP master)
  uint16_t port = 1502;                      // port to connect to (master) or listen on (slave)
  std::string serialPort = "COM1";           // "COMn" is /dev/ttyS(n-1); otherwise a device path
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;  // 2 selects two stop bits, every other value one
  char parity = 'N';     // 'E' even, 'O' odd, anything else none
  uint8_t unitId = 1;    // the slave's own address; a master takes unit ids per request

  bool IsTcp() const { return transport == Tcp; }
  bool IsMaster() const { return role == Master; }
};
