// The master side of the connection: the transaction for each transport and the ten requests.
#include <poll.h>

#include <chrono>
#include <optional>

#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/modbus_connection.hpp"
#include "platform/clock.hpp"
#include "platform/io_posix.hpp"
#include "text/language.hpp"

namespace {

constexpr int kRtuTurnaroundMs = 50;

using Steady = std::chrono::steady_clock;

int64_t MillisSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// An RTU frame in MBAP form for the trace: transaction id, protocol 0, length, then the frame
// without its CRC, so the trace list and the PCAP export read it like a TCP frame.
std::vector<uint8_t> RtuToMbap(const std::vector<uint8_t>& frame, uint16_t transactionId) {
  const size_t pduEnd = frame.size() >= 4 ? frame.size() - 2 : frame.size();
  std::vector<uint8_t> mbap;
  mbap.reserve(6 + pduEnd);
  PutU16(mbap, transactionId);
  PutU16(mbap, 0);
  PutU16(mbap, static_cast<uint16_t>(pduEnd));
  mbap.insert(mbap.end(), frame.begin(), frame.begin() + static_cast<long>(pduEnd));
  return mbap;
}

}  // namespace

struct ModbusConnection::Exchange {
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;            // as received; an RTU frame still carries its CRC
  std::optional<Modbus::TraceFrame> trace;  // only when someone records transactions
  Steady::time_point sent;
};

bool ModbusConnection::TcpTransaction(Exchange& ex) {
  if (ex.trace) {
    ex.trace->timestampMs = platform::SystemMillis();
    ex.trace->ipAddress = settings_.ipAddress;
    ex.trace->port = settings_.port;
    ex.trace->request = ex.request;
    ex.sent = Steady::now();
  }
  if (!TcpSend(masterSocket_, ex.request.data(), ex.request.size())) return false;

  std::vector<uint8_t>& header = ex.response;
  std::vector<uint8_t> body;
  bool ok = TcpReceive(masterSocket_, header, 6, kTcpTimeoutMs, true);
  if (ok) {
    const size_t n = static_cast<size_t>(header[4] << 8 | header[5]);
    ok = TcpReceive(masterSocket_, body, n, kTcpTimeoutMs);
  }
  // Some devices put only unit id, function code and byte count into the length of a register
  // response: fetch the data the byte count announces and correct the header.
  if (ok && body.size() >= 3 && (body[1] == 0x03 || body[1] == 0x04) &&
      body.size() < static_cast<size_t>(body[2]) + 3) {
    std::vector<uint8_t> rest;
    ok = TcpReceive(masterSocket_, rest, body[2] + 3 - body.size(), kTcpTimeoutMs);
    body.insert(body.end(), rest.begin(), rest.end());
    if (ok) {
      header[4] = static_cast<uint8_t>(body.size() >> 8);
      header[5] = static_cast<uint8_t>(body.size() & 0xFF);
    }
  }
  header.insert(header.end(), body.begin(), body.end());

  if (ex.trace) {
    ex.trace->latencyMs = MillisSince(ex.sent);
    ex.trace->response = ex.response;  // what arrived, also when the response stayed incomplete
    ex.trace->isTimeout = !ok;
    ex.trace->isException = ok && ex.response.size() > 7 && (ex.response[7] & 0x80);
    traceCallback(*ex.trace);
  }
  return ok;
}

bool ModbusConnection::RtuTransaction(Exchange& ex) {
  platform::SerialDiscardInput(serialFd_);
  if (ex.trace) {
    ex.trace->timestampMs = platform::SystemMillis();
    ex.trace->ipAddress = settings_.serialPort;
    ex.trace->port = 502;
    ex.sent = Steady::now();
  }
  if (!RtuSend(ex.request.data(), ex.request.size())) return false;
  // The turnaround pause; Disconnect cuts it short.
  int error = 0;
  platform::WaitFor(wake_.fd(), POLLIN, kRtuTurnaroundMs, -1, error);

  const bool received = RtuReceive(ex.response);
  const bool crcOk = received && ex.response.size() >= 4 && RtuCrcValid(ex.response);
  if (received && ex.response.size() >= 4 && !crcOk) Log(Tr("RTU CRC error.", "RTU CRC Fehler."));

  if (ex.trace) {
    const uint16_t id = rtuTraceCounter_++;
    ex.trace->request = RtuToMbap(ex.request, id);
    if (!ex.response.empty()) ex.trace->response = RtuToMbap(ex.response, id);
    ex.trace->latencyMs = MillisSince(ex.sent);
    ex.trace->isTimeout = !received;
    ex.trace->isCrcError = received && !crcOk;
    ex.trace->isException = crcOk && (ex.response[1] & 0x80);
    traceCallback(*ex.trace);
  }
  return crcOk;
}

template <class Parse>
bool ModbusConnection::RunMaster(const char* name, uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data, Parse&& parse,
                                 std::string (*exceptionText)(uint8_t code)) {
  if (!connected_) return false;
  std::lock_guard lock(transactionMutex_);
  // Checked again under the lock: a Disconnect may have closed the link while we waited.
  if (!connected_ || !settings_.IsMaster()) return false;

  Exchange ex;
  if (traceCallback) {
    ex.trace.emplace();
    ex.trace->unitId = unitId;
  }
  const bool tcp = settings_.IsTcp();
  ex.request = tcp ? BuildTcpAdu(transactionCounter_, unitId, functionCode, data)
                   : BuildRtuAdu(unitId, functionCode, data);
  if (!(tcp ? TcpTransaction(ex) : RtuTransaction(ex))) {
    if (Logging()) Log(std::string(name) + Tr(" failed.", " fehlgeschlagen."));
    return false;
  }
  const size_t base = tcp ? 6 : 0;
  const size_t size = tcp ? ex.response.size() : ex.response.size() - 2;  // RTU: without CRC
  const Parsed parsed = parse(ex.response.data(), size, base);
  if (parsed.kind == ResponseKind::Exception && Logging()) {
    Log(exceptionText(parsed.exceptionCode));
  }
  return parsed.kind == ResponseKind::Ok;
}

namespace {

std::vector<uint8_t> StartAndCount(uint16_t start, uint16_t count) {
  std::vector<uint8_t> data;
  data.reserve(4);
  PutU16(data, start);
  PutU16(data, count);
  return data;
}

void AppendRegisters(std::vector<uint8_t>& data, const std::vector<uint16_t>& values) {
  for (uint16_t v : values) PutU16(data, v);
}

std::string ReadException(uint8_t code) {
  return "Modbus Exception: " + std::to_string(code);
}
std::string Fc05Exception(uint8_t code) {
  return "Modbus Exception FC05: " + std::to_string(code);
}
std::string Fc06Exception(uint8_t code) {
  return "Modbus Exception FC06: " + std::to_string(code) +
         Tr(" Consider using FC10 instead of FC06.",
            " Gegebenenfalls versuchen Sie mit FC10 anstelle FC06 zu schreiben.");
}
std::string Fc0FException(uint8_t code) {
  return "Modbus Exception FC0F: " + std::to_string(code);
}
std::string Fc10Exception(uint8_t code) {
  return "Modbus Exception FC10: " + std::to_string(code);
}
std::string Fc17Exception(uint8_t) {
  return "Modbus Exception FC17.";
}
std::string Fc18Exception(uint8_t) {
  return "Modbus Exception FC18.";
}

auto WriteParser() {
  return
      [](const uint8_t* r, size_t size, size_t base) { return ParseWriteResponse(r, size, base); };
}

}  // namespace

bool ModbusConnection::ReadCoils(uint8_t unitId, uint16_t start, uint16_t quantity,
                                 std::vector<bool>& out) {
  return RunMaster(
      "ReadCoils", unitId, 0x01, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseBitResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::ReadDiscreteInputs(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<bool>& out) {
  return RunMaster(
      "ReadDiscreteInputs", unitId, 0x02, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseBitResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::ReadHoldingRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                            std::vector<uint16_t>& out) {
  return RunMaster(
      "ReadHoldingRegisters", unitId, 0x03, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, out);
      },
      ReadException);
}

bool ModbusConnection::ReadInputRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<uint16_t>& out) {
  return RunMaster(
      "ReadInputRegisters", unitId, 0x04, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, out);
      },
      ReadException);
}

bool ModbusConnection::WriteSingleCoil(uint8_t unitId, uint16_t address, bool on) {
  return RunMaster("WriteSingleCoil", unitId, 0x05, StartAndCount(address, on ? 0xFF00 : 0x0000),
                   WriteParser(), Fc05Exception);
}

bool ModbusConnection::WriteSingleRegister(uint8_t unitId, uint16_t address, uint16_t value) {
  return RunMaster("WriteSingleRegister", unitId, 0x06, StartAndCount(address, value),
                   WriteParser(), Fc06Exception);
}

bool ModbusConnection::WriteMultipleCoils(uint8_t unitId, uint16_t start,
                                          const std::vector<bool>& coils) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(coils.size()));
  const std::vector<uint8_t> packed = PackBits(coils);
  data.push_back(static_cast<uint8_t>(packed.size()));
  data.insert(data.end(), packed.begin(), packed.end());
  return RunMaster("WriteMultipleCoils", unitId, 0x0F, data, WriteParser(), Fc0FException);
}

bool ModbusConnection::WriteMultipleRegisters(uint8_t unitId, uint16_t start,
                                              const std::vector<uint16_t>& values) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(values.size()));
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  return RunMaster("WriteMultipleRegisters", unitId, 0x10, data, WriteParser(), Fc10Exception);
}

bool ModbusConnection::ReadWriteMultipleRegisters(uint8_t unitId, uint16_t readStart,
                                                  uint16_t readQuantity, uint16_t writeStart,
                                                  const std::vector<uint16_t>& values,
                                                  std::vector<uint16_t>& out) {
  std::vector<uint8_t> data = StartAndCount(readStart, readQuantity);
  PutU16(data, writeStart);
  PutU16(data, static_cast<uint16_t>(values.size()));
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  return RunMaster(
      "ReadWriteMultipleRegisters", unitId, 0x17, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, out);
      },
      Fc17Exception);
}

bool ModbusConnection::ReadFifoQueue(uint8_t unitId, uint16_t fifoAddress,
                                     std::vector<uint16_t>& out) {
  std::vector<uint8_t> data;
  PutU16(data, fifoAddress);
  return RunMaster(
      "ReadFifoQueue", unitId, 0x18, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseFifoResponse(r, size, base, out);
      },
      Fc18Exception);
}
