// SPDX-License-Identifier: GPL-3.0-or-later
// The master's requests about the device (FC 7, 8, 11, 12, 17, 43/14), its file records (FC 20,
// 21), the mask write (FC 22) and the raw request.
#include "engine/frames.hpp"
#include "engine/master_device_parse.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/modbus_connection_transaction.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

using Modbus::FunctionCode;

namespace {

// Turns each call into the data bytes that follow the function code and hands them to RunMaster
// with a parser for the answer and a function for the exception text. The parsers are lambdas that
// capture the caller's out parameters, and sometimes the request bytes, by reference; this works
// because RunMaster is synchronous and the locals live until it returns. ReadDeviceIdentification
// is the exception to one call, one transaction: it repeats the request and gathers the parts
// before it hands them over.
template <FunctionCode F>
std::string CodeException(uint8_t code) {
  return "Modbus Exception " + Modbus::FunctionLabel(F) + ": " + ExceptionCodeText(code);
}

// CodeException has its function code fixed at compile time; a raw request's code is known only at
// run time, so this text leaves it out.
std::string RawException(uint8_t code) {
  return "Modbus Exception: " + ExceptionCodeText(code);
}

// Two bytes per word in the order given, so three words make six bytes.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> data;
  for (uint16_t w : words) PutU16(data, w);
  return data;
}

// Stands right after the byte count in both file record requests.
constexpr uint8_t kFileReference = 6;

// The answer repeats the request's data whole (FC 21, FC 22).
auto EchoParser(const std::vector<uint8_t>& data) {
  // Holds a reference, not a copy: the request data must outlive the parser, so callers keep it in
  // a local variable and never pass a temporary.
  return [&data](const uint8_t* r, size_t size, size_t base) {
    return ParseEchoResponse(r, size, base, data);
  };
}

}  // namespace

bool ModbusConnection::ReadExceptionStatus(uint8_t unitId, uint8_t& status) {
  constexpr auto F = FunctionCode::ReadExceptionStatus;
  return RunMaster(
      "ReadExceptionStatus", unitId, F, {},
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseExceptionStatusResponse(r, size, base, status);
      },
      CodeException<F>);
}

bool ModbusConnection::Diagnostics(uint8_t unitId, uint16_t subFunction,
                                   const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  constexpr auto F = FunctionCode::Diagnostics;
  // Byte by byte: GCC 12 at -O3 warns falsely on a range insert after two bytes.
  std::vector<uint8_t> request;
  request.reserve(2 + data.size());
  // The sub-function goes in front of the data, so two data bytes make a request of four. The
  // parser below gets this whole request, to set the answer against it.
  PutU16(request, subFunction);
  for (uint8_t b : data) request.push_back(b);
  return RunMaster(
      "Diagnostics", unitId, F, request,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseDiagnosticsResponse(r, size, base, request, out);
      },
      CodeException<F>);
}

bool ModbusConnection::GetCommEventCounter(uint8_t unitId, uint16_t& status, uint16_t& eventCount) {
  constexpr auto F = FunctionCode::GetCommEventCounter;
  // No request data; the one answer fills both out parameters.
  return RunMaster(
      "GetCommEventCounter", unitId, F, {},
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseCommEventCounterResponse(r, size, base, status, eventCount);
      },
      CodeException<F>);
}

bool ModbusConnection::GetCommEventLog(uint8_t unitId, Modbus::CommEventLog& out) {
  constexpr auto F = FunctionCode::GetCommEventLog;
  return RunMaster(
      "GetCommEventLog", unitId, F, {},
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseCommEventLogResponse(r, size, base, out);
      },
      CodeException<F>);
}

bool ModbusConnection::ReportServerId(uint8_t unitId, std::vector<uint8_t>& out) {
  constexpr auto F = FunctionCode::ReportServerId;
  return RunMaster(
      "ReportServerId", unitId, F, {},
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseServerIdResponse(r, size, base, out);
      },
      CodeException<F>);
}

bool ModbusConnection::ReadFileRecord(uint8_t unitId, uint16_t file, uint16_t record,
                                      uint16_t count, std::vector<uint16_t>& out) {
  constexpr auto F = FunctionCode::ReadFileRecord;
  // The byte count 7 covers what follows it: the reference byte and three words of two bytes (1 +
  // 6). With the count itself the data is 8 bytes long.
  std::vector<uint8_t> data{7, kFileReference};
  for (uint16_t w : {file, record, count}) PutU16(data, w);
  return RunMaster(
      "ReadFileRecord", unitId, F, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        // The count goes along because the parser cannot tell from the answer alone how many
        // registers were asked for.
        return ParseFileRecordResponse(r, size, base, count, out);
      },
      CodeException<F>);
}

bool ModbusConnection::WriteFileRecord(uint8_t unitId, uint16_t file, uint16_t record,
                                       const std::vector<uint16_t>& values) {
  constexpr auto F = FunctionCode::WriteFileRecord;
  // The byte count is the 7 bytes of reference, file, record and length, plus two per value: three
  // values give 7 + 6 = 13.
  std::vector<uint8_t> data{static_cast<uint8_t>(7 + 2 * values.size()), kFileReference};
  for (uint16_t w : {file, record, static_cast<uint16_t>(values.size())}) PutU16(data, w);
  for (uint16_t v : values) PutU16(data, v);
  return RunMaster("WriteFileRecord", unitId, F, data, EchoParser(data), CodeException<F>);
}

bool ModbusConnection::MaskWriteRegister(uint8_t unitId, uint16_t address, uint16_t andMask,
                                         uint16_t orMask) {
  constexpr auto F = FunctionCode::MaskWriteRegister;
  const std::vector<uint8_t> data = Words({address, andMask, orMask});
  return RunMaster("MaskWriteRegister", unitId, F, data, EchoParser(data), CodeException<F>);
}

bool ModbusConnection::ReadDeviceIdentification(uint8_t unitId, uint8_t readCode, uint8_t objectId,
                                                Modbus::DeviceIdentification& out) {
  constexpr auto F = FunctionCode::ReadDeviceIdentification;
  // Collects the objects of all parts. The caller's out is assigned only from a finished
  // collection, so a failure halfway leaves it as it was.
  Modbus::DeviceIdentification all;
  uint8_t next = objectId;
  // Each continuation starts further on, so at most 256 answers.
  for (int part = 0; part < 256; ++part) {
    // New for each part, so nothing of the previous answer is carried into this one.
    Modbus::DeviceIdentification answer;
    const bool ok = RunMaster(
        "ReadDeviceIdentification", unitId, F, std::vector<uint8_t>{0x0E, readCode, next},
        [&](const uint8_t* r, size_t size, size_t base) {
          return ParseDeviceIdentificationResponse(r, size, base, readCode, answer);
        },
        CodeException<F>);
    if (!ok) return false;
    all.conformity = answer.conformity;
    all.objects.insert(answer.objects.begin(), answer.objects.end());
    // Read code 4 ends after one answer, even if that answer says more follows.
    if (!answer.moreFollows || readCode == 4) {
      out = std::move(all);
      return true;
    }
    // Later parts must name a higher object id than the one just asked for. Starting at 0, a first
    // answer naming 3 sets next to 3; if the second names 3 again, 3 <= 3 ends the loop. The first
    // part is exempt, so a device may continue below the id the caller began with.
    if (answer.nextObjectId <= next && part > 0) break;
    next = answer.nextObjectId;
  }
  // Reached by the break above or when 256 parts have passed without a last one; the parts
  // gathered so far are dropped.
  Log(std::string(Tr("Invalid response.", "Ungültige Antwort.")) + " " +
      Tr("the continuation does not advance", "die Fortsetzung kommt nicht voran"));
  return false;
}

bool ModbusConnection::RawRequest(uint8_t unitId, const std::vector<uint8_t>& pdu,
                                  std::vector<uint8_t>& answer) {
  // Both pdu[0] and begin() + 1 below need at least one byte.
  if (pdu.empty()) {
    Log(Tr("The request holds no function code.", "Die Anfrage enthält keinen Funktionscode."));
    return false;
  }
  // RunMaster takes the function code apart from the data: a PDU of 03 00 00 00 02 becomes code 3
  // and four data bytes.
  const std::vector<uint8_t> data(pdu.begin() + 1, pdu.end());
  return RunMaster(
      "RawRequest", unitId, static_cast<FunctionCode>(pdu[0]), data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRawResponse(r, size, base, answer);
      },
      RawException);
}
