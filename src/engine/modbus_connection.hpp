#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/connection_settings.hpp"
#include "engine/register_bank.hpp"
#include "engine/trace_frame.hpp"
#include "platform/wake_event.hpp"

// One Modbus endpoint: a master over TCP or RTU, or a slave over TCP or RTU serving its own
// register bank from a listener thread.
//
// Threads: Connect and Disconnect run on the owner's thread. Master operations may run on two
// threads at once (the window and the poll thread); a per-connection transaction lock makes
// each request and its response complete before the next request is sent. Disconnect from any
// thread wakes a transaction or listener blocked in a receive, waits for it, and only then
// closes the descriptors, each exactly once.
class ModbusConnection {
 public:
  using LogCallback = std::function<void(const std::string&)>;
  using RegisterWriteCallback =
      std::function<void(unsigned short, const std::vector<unsigned short>&)>;
  using TraceCallback = std::function<void(const Modbus::TraceFrame&)>;

  ModbusConnection() = default;
  // Closes everything like Disconnect, but calls no callback any more: whatever they reach (a
  // window, a log) is usually gone by the time its connection is destroyed.
  ~ModbusConnection();
  ModbusConnection(const ModbusConnection&) = delete;
  ModbusConnection& operator=(const ModbusConnection&) = delete;

  bool Connect(const ConnectionSettings& settings);
  void Disconnect();
  bool IsConnected() const { return connected_.load(); }

  // Master requests: one synchronous transaction each. An out vector is replaced only on success.
  bool ReadCoils(uint8_t unitId, uint16_t start, uint16_t quantity, std::vector<bool>& out);
  bool ReadDiscreteInputs(uint8_t unitId, uint16_t start, uint16_t quantity,
                          std::vector<bool>& out);
  bool ReadHoldingRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                            std::vector<uint16_t>& out);
  bool ReadInputRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                          std::vector<uint16_t>& out);
  bool WriteSingleCoil(uint8_t unitId, uint16_t address, bool on);
  bool WriteSingleRegister(uint8_t unitId, uint16_t address, uint16_t value);
  bool WriteMultipleCoils(uint8_t unitId, uint16_t start, const std::vector<bool>& coils);
  bool WriteMultipleRegisters(uint8_t unitId, uint16_t start, const std::vector<uint16_t>& values);
  bool ReadWriteMultipleRegisters(uint8_t unitId, uint16_t readStart, uint16_t readQuantity,
                                  uint16_t writeStart, const std::vector<uint16_t>& values,
                                  std::vector<uint16_t>& out);
  bool ReadFifoQueue(uint8_t unitId, uint16_t fifoAddress, std::vector<uint16_t>& out);

  // The slave's data; kept across Disconnect and Connect.
  RegisterBank& bank() { return bank_; }

  // The next MBAP transaction id this connection will send.
  uint16_t TransactionCounter();

  // Assigned by the owner before use. Each may be empty; with no logCallback nothing is formatted.
  LogCallback logCallback;
  RegisterWriteCallback registerWriteCallback;  // after a remote master wrote holding registers
  TraceCallback traceCallback;                  // every finished master transaction

 private:
  struct Exchange;  // one master transaction in flight, with its trace record

  static constexpr int kTcpTimeoutMs = 3000;  // receive and send time-out of a master's socket

  // links
  bool OpenTcpClient();
  bool OpenRtuMaster();
  int OpenSerialPort();
  bool TcpSend(int socket, const uint8_t* bytes, size_t length);
  // Exactly n bytes, each wait up to timeoutMs. waitFirst: the bytes are not expected yet.
  bool TcpReceive(int socket, std::vector<uint8_t>& buffer, size_t n, int timeoutMs,
                  bool waitFirst = false);
  bool RtuSend(const uint8_t* bytes, size_t length);
  bool RtuReceive(std::vector<uint8_t>& buffer);
  bool RtuRead(std::vector<uint8_t>& buffer, int& error);  // one frame, no text

  // master transactions
  template <class Parse>
  bool RunMaster(const char* name, uint8_t unitId, uint8_t functionCode,
                 const std::vector<uint8_t>& data, Parse&& parse,
                 std::string (*exceptionText)(uint8_t code));
  bool TcpTransaction(Exchange& exchange);
  bool RtuTransaction(Exchange& exchange);

  // slave
  bool OpenTcpListener();
  bool OpenRtuSlave();
  bool StartListener(void (ModbusConnection::*body)());
  void SlaveTcpListener();
  void SlaveRtuListener();
  void ServeTcpClient();
  bool AcceptClient(int& client, std::string& peer);
  void HandleRequest(const std::vector<uint8_t>& adu, int clientSocket);
  void SendFrame(int clientSocket, const std::vector<uint8_t>& frame);  // TCP when >= 0, else RTU

  bool Logging() const { return !closing_ && logCallback; }
  void Log(const std::string& text) const {
    if (Logging()) logCallback(text);
  }

  ConnectionSettings settings_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> closing_{false};  // being destroyed: no more callbacks
  int masterSocket_ = -1;
  int listenSocket_ = -1;
  int clientSocket_ = -1;
  int serialFd_ = -1;
  std::thread listener_;
  uint16_t transactionCounter_ = 0;
  uint16_t rtuTraceCounter_ = 0;  // transaction ids of RTU frames in the trace (MBAP form)
  std::mutex transactionMutex_;   // one request and its response at a time; guards the above
  platform::WakeEvent wake_;      // signalled by Disconnect to end blocked waits
  RegisterBank bank_;
};
