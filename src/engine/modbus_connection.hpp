// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/connection_settings.hpp"
#include "engine/framing.hpp"
#include "engine/function_code.hpp"
#include "engine/link.hpp"
#include "engine/master_device_parse.hpp"
#include "engine/register_bank.hpp"
#include "engine/slave_faults.hpp"
#include "engine/slave_handler.hpp"
#include "engine/slave_hooks.hpp"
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
struct Parsed;
struct FrameRules;
struct FrameRead;
struct SlaveTls;

class ModbusConnection {
 public:
  using LogCallback = std::function<void(const std::string&)>;
  using RegisterWriteCallback =
      std::function<void(unsigned short, const std::vector<unsigned short>&)>;
  using TraceCallback = std::function<void(const Modbus::TraceFrame&)>;

  ModbusConnection();
  // Closes everything like Disconnect, but calls no callback any more: whatever they reach (a
  // window, a log) is usually gone by the time its connection is destroyed.
  ~ModbusConnection();
  ModbusConnection(const ModbusConnection&) = delete;
  ModbusConnection& operator=(const ModbusConnection&) = delete;

  bool Connect(const ConnectionSettings& settings);
  // As master over the given link (a scripted one in tests); the framing follows the transport.
  bool Connect(const ConnectionSettings& settings, std::unique_ptr<Link> link);
  void Disconnect();
  bool IsConnected() const { return connected_.load(); }
  // The settings of the last Connect; waits for a transaction in flight.
  ConnectionSettings LastSettings();
  // The error number of a link lost since the last call (a failed send, a connection reset or
  // closed by the peer, a serial port that failed), then forgotten; -1 when none was. A time-out
  // alone is not a lost link.
  int TakeLinkLoss() { return linkLoss_.exchange(-1); }
  // Whether the last failed request of this thread's poll got an answer that refused it (an
  // exception) or could not be taken (invalid), rather than none at all.
  bool LastAnswerRefused() const { return answerRefused_.load(); }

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
  // About the device and its files (modbus_connection_device.cpp). FC 8's `out` is the answer
  // after the sub-function; sub-function 4 is sent and not answered. FC 17's `out` holds the
  // bytes after the byte count. FC 43 / 14 reads on through every "more follows" answer.
  bool ReadExceptionStatus(uint8_t unitId, uint8_t& status);
  bool Diagnostics(uint8_t unitId, uint16_t subFunction, const std::vector<uint8_t>& data,
                   std::vector<uint8_t>& out);
  bool GetCommEventCounter(uint8_t unitId, uint16_t& status, uint16_t& eventCount);
  bool GetCommEventLog(uint8_t unitId, Modbus::CommEventLog& out);
  bool ReportServerId(uint8_t unitId, std::vector<uint8_t>& out);
  bool ReadFileRecord(uint8_t unitId, uint16_t file, uint16_t record, uint16_t count,
                      std::vector<uint16_t>& out);
  bool WriteFileRecord(uint8_t unitId, uint16_t file, uint16_t record,
                       const std::vector<uint16_t>& values);
  bool MaskWriteRegister(uint8_t unitId, uint16_t address, uint16_t andMask, uint16_t orMask);
  bool ReadDeviceIdentification(uint8_t unitId, uint8_t readCode, uint8_t objectId,
                                Modbus::DeviceIdentification& out);
  // Any PDU (function code first); `answer` gets the answer's PDU, an exception's too (the
  // call then fails).
  bool RawRequest(uint8_t unitId, const std::vector<uint8_t>& pdu, std::vector<uint8_t>& answer);

  // One read by its function code: FC 01 and 02 give each bit as a register 0 or 1, FC 03 and
  // 04 the registers, FC 18 the queue at `address` (count is not used). Any other code fails
  // with a log line, and nothing is sent.
  bool Read(Modbus::FunctionCode function, uint8_t unitId, uint16_t address, uint16_t count,
            std::vector<uint16_t>& out);
  // One write by its function code: FC 05 (the first value, nonzero switches the coil on), 06
  // (the first value), 0F (one coil per value, nonzero is on) and 10. Any other code fails with
  // a log line, and nothing is sent.
  bool Write(Modbus::FunctionCode function, uint8_t unitId, uint16_t address,
             const std::vector<uint16_t>& values);

  // The slave's data, kept across Disconnect and Connect for the connection's lifetime. bank()
  // is the main bank: whichever unit is listed first at a Connect answers from it, so values put
  // there before connecting are served whatever the unit id. Every further unit has a bank of
  // its own, made at its first use. bank(id) is the bank unit id answers from now.
  RegisterBank& bank() { return mainBank_; }
  RegisterBank& bank(uint8_t unitId);
  // Before a Connect: the unit bank() stands for (a Connect sets it to its first unit).
  void SetMainUnit(uint8_t unitId) { mainUnit_ = unitId; }
  // The faults the slave injects; rules may change while it runs.
  SlaveFaults& faults() { return faults_; }
  // Calls around each request the slave serves; null for none. May change while it runs.
  void SetSlaveHooks(std::shared_ptr<SlaveHooks> hooks) {
    std::lock_guard lock(hooksMutex_);
    hooks_ = std::move(hooks);
  }
  // The units the slave answers, main unit first; set by Connect.
  std::vector<uint8_t> ServedUnits() const;

  // The next MBAP transaction id this connection will send.
  uint16_t TransactionCounter();

  // Assigned by the owner before use. Each may be empty; with no logCallback nothing is formatted.
  LogCallback logCallback;
  // False while nobody takes the texts, though logCallback stays installed (a slave's listener
  // may call it until Disconnect): no text is formatted then. Any thread may set it.
  std::atomic<bool> logWanted{true};
  RegisterWriteCallback registerWriteCallback;  // after a remote master wrote holding registers
  // Every finished transaction: each request a master sent, and each request our slave served.
  TraceCallback traceCallback;
  // Warnings a front end without a log shows as well (they also go to the log): an answer taken
  // from another unit id; on a TLS slave each master's role, a failed handshake, a refused
  // request.
  LogCallback warningCallback;

 private:
  struct Exchange;  // one request on the wire, its answer and its trace record
  struct SlaveClient;

  // master
  template <class Parse>
  bool RunMaster(const char* name, uint8_t unitId, Modbus::FunctionCode functionCode,
                 std::span<const uint8_t> data, Parse&& parse,
                 std::string (*exceptionText)(uint8_t code));
  // The request with its retries; true when an answer that belongs to it arrived.
  bool RunExchange(const char* name, uint8_t unitId, Modbus::FunctionCode functionCode,
                   std::span<const uint8_t> data, Exchange& ex);
  bool Transact(Exchange& ex);  // one attempt: send, then wait for the answer
  bool AwaitAnswer(Exchange& ex);
  // Before a request on a serial line: until the line was quiet for the inter-frame silence, or
  // for the last answer's transmission time where a late answer is possible, reading and
  // dropping what comes. False when cancelled.
  bool AwaitQuietLine(bool lateAnswerPossible);
  // A transaction failed: what is on the line is stale, and a late answer may still come.
  void MarkLineStale();
  // RTU over TCP: a new connection, so that a late answer to the old one goes nowhere.
  bool ReopenLink(Exchange& ex);
  bool StaleInputWaiting();  // RTU over TCP: bytes arrived that no request asked for
  // MBAP: drops bytes in front of the next header that can belong to this request. False when
  // the read ended first (r says how).
  bool SkipToHeader(const Exchange& ex, const FrameRules& rules, FrameRead& r);
  // RTU: the frame taken must be followed by silence (serial) or nothing (TCP); false after
  // writing the invalid-answer text when more bytes came.
  bool AnswerEndsHere(Exchange& ex, const FrameRules& rules);
  void FinishTrace(Exchange& ex);
  // Writes the exception or invalid-answer text; true for a good answer.
  bool CheckParsed(const Parsed& parsed, std::string (*exceptionText)(uint8_t code));

  // slave
  bool OpenTcpListener();
  bool OpenRtuSlave();
  bool StartListener(void (ModbusConnection::*body)());
  void SlaveTcpListener();
  void SlaveRtuListener();
  // False when the listening socket failed for good.
  bool AcceptClient(std::vector<std::unique_ptr<SlaveClient>>& clients);
  bool ServeClient(SlaveClient& client);    // false: the connection is to be closed
  bool ServeRequests(SlaveClient& client);  // the complete requests in its buffer
  bool SendParked(SlaveClient& client);     // the answer its delay held back
  bool FlushOutput(SlaveClient& client);    // false: sending failed, the connection is to go
  // sent: bytes of the answer already on the wire (the part before an injected gap).
  bool SendAnswer(SlaveClient& client, const SlaveReply& reply, const std::vector<uint8_t>& adu,
                  std::chrono::steady_clock::time_point complete, int64_t completeUs,
                  size_t sent = 0);
  void CloseClient(SlaveClient& client);
  // Runs one complete request against the bank (callbacks and the text that precedes the
  // answer included) into `reply`, which keeps its buffers; the answer to send, if any, is in
  // the reply's frame.
  void Answer(const std::vector<uint8_t>& adu, bool mbap, SlaveReply& reply);
  // Exception 1 for a write to a read-only slave; nothing is carried out.
  void ReadOnlyRefusal(const std::vector<uint8_t>& adu, bool mbap, SlaveReply& reply);
  void Broadcast(const std::vector<uint8_t>& adu, SlaveReply& reply);  // RTU framing, unit 0
  // The answer of the unit's bank into `reply`, with the hooks called around it.
  void AnswerFromBank(uint8_t answering, uint8_t unit, const std::vector<uint8_t>& adu, bool mbap,
                      SlaveReply& reply);
  void GatewayRefusal(const std::vector<uint8_t>& adu, bool mbap, SlaveReply& reply);
  // Over TLS: Answer, or exception 1 where the master's role may not do what it asks.
  void RoleChecked(const std::string& role, const std::string& subject,
                   const std::vector<uint8_t>& adu, SlaveReply& reply);
  bool OpenSlaveTls();  // the certificates and roles of a TLS slave
  // After the answer went out (or none did): the text that follows it and the trace record.
  void AfterAnswer(const SlaveReply& reply, const std::vector<uint8_t>& adu, bool mbap,
                   bool answered, const std::string& peer, uint16_t peerPort,
                   std::chrono::steady_clock::time_point requestComplete,
                   int64_t requestCompleteUs);

  bool Logging() const {
    return !closing_ && logWanted.load(std::memory_order_relaxed) && logCallback;
  }
  void Log(const std::string& text) const {
    if (Logging()) logCallback(text);
  }
  bool Tracing() const { return !closing_ && traceCallback; }
  // To the log and to warningCallback, which a front end without a log shows.
  void Warn(const std::string& text) const {
    Log(text);
    if (!closing_ && warningCallback) warningCallback(text);
  }

  ConnectionSettings settings_;
  const Framing* framing_ = &kMbapFraming;
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> closing_{false};  // being destroyed: no more callbacks
  std::atomic<int> linkLoss_{-1};     // see TakeLinkLoss
  std::atomic<bool> answerRefused_{false};
  std::unique_ptr<Link> link_;      // a master's link, or an RTU slave's serial line
  std::mutex linkMutex_;            // guards the link_ pointer for Disconnect's Cancel
  std::vector<uint8_t> pending_;    // bytes received beyond the last frame
  bool discardBeforeNext_ = false;  // a transaction failed: what is on the line is stale
  std::chrono::steady_clock::time_point lineQuietSince_{};  // end of the last frame on the line
  platform::Micros silence_ = 0;                            // RTU inter-frame silence
  platform::Micros charTime_ = 0;                           // one character on the serial line
  size_t lastAnswerLength_ = 0;  // the expected length of the last request's answer (RTU)
  int lateAnswerWaits_ = 0;      // requests still to wait out a late answer first (serial line)
  platform::TcpListener listenSocket_;
  std::unique_ptr<SlaveTls> slaveTls_;  // a TLS slave's certificates and roles
  std::thread listener_;
  uint16_t transactionCounter_ = 0;
  uint16_t rtuTraceCounter_ = 0;    // transaction ids of RTU frames in the trace (MBAP form)
  uint16_t slaveTraceCounter_ = 0;  // the same for a slave, on its listener thread
  // The trace records handed to traceCallback, each filled anew for every transaction so that
  // their buffers are kept: the listener thread's, and the master's (under transactionMutex_).
  Modbus::TraceFrame slaveTrace_;
  Modbus::TraceFrame masterTrace_;
  // A master request and its answer, lent to each Exchange in turn (under transactionMutex_).
  std::vector<uint8_t> requestBuffer_;
  std::vector<uint8_t> responseBuffer_;
  std::mutex transactionMutex_;  // one request and its response at a time; guards the above
  platform::WakeEvent wake_;     // signalled by Disconnect to end blocked waits

  mutable std::mutex banksMutex_;  // guards the slots of banks_ and units_, not the banks
  RegisterBank mainBank_;
  std::array<std::unique_ptr<RegisterBank>, 256> banks_;  // the further units' banks
  std::vector<uint8_t> units_{1};
  std::array<bool, 256> served_{};  // written by Connect before the listener starts
  std::atomic<uint8_t> mainUnit_{1};
  SlaveFaults faults_;
  std::mutex hooksMutex_;  // guards the pointer, not the hooks
  std::shared_ptr<SlaveHooks> hooks_;
};
