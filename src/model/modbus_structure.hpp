// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/function_code.hpp"

// glibc's <endian.h> defines BIG_ENDIAN and LITTLE_ENDIAN as macros, which would rewrite the
// byte-order names below. Pull it in now so its include guard keeps it from coming back, then drop
// the two macros; code that needs the host byte order uses __BYTE_ORDER or std::endian.
#if __has_include(<endian.h>)
#include <endian.h>
#endif
#undef BIG_ENDIAN
#undef LITTLE_ENDIAN

namespace Modbus {

// The values are stored in the structure file by name and index the detail dialog's lists, so
// they never change. A value outside the named ones can reach a record from code (the decoder
// treats it as documented), never from the file reader.
enum class DataType : int32_t {
  BOOLEAN = 0,
  BYTE = 1,
  INT16 = 2,
  UINT16 = 3,
  INT32 = 4,
  UINT32 = 5,
  INT64 = 6,
  UINT64 = 7,
  FLOAT32 = 8,
  FLOAT64 = 9,
  STRING = 10,
  RAW = 11,
};

enum class ByteOrder : int32_t {
  BIG_ENDIAN = 0,
  LITTLE_ENDIAN = 1,
  BIG_ENDIAN_SWAP = 2,
  LITTLE_ENDIAN_SWAP = 3,
};

// A display hint carried through copies and the file; no screen edits it.
enum class WidgetType : int32_t {
  AUTO = 0,
  VALUE = 1,
  LED = 2,
  GAUGE = 3,
  CHART = 4,
};

// One data point of a device: where its registers lie, how they decode, how the value scales and
// which limits watch it. Texts are UTF-8.
struct ModbusDetail {
  int32_t id = 0;  // unique among the details of all structures; given by the store
  std::string name;
  std::string unit;
  DataType dataType = DataType::UINT16;
  int32_t arraySize = 1;
  uint16_t registerAddress = 0;  // 0-based protocol address
  // The stored number: a Modbus::FunctionCode for the codes the program knows, but the file may
  // hold any byte (model/detail_function.hpp gives it its meaning).
  uint8_t functionCode = Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters);
  ByteOrder byteOrder = ByteOrder::BIG_ENDIAN;
  double scale = 1.0;
  double offset = 0.0;
  double warnLow = 0.0;
  double warnHigh = 0.0;
  double alarmLow = 0.0;
  double alarmHigh = 0.0;
  bool alarmOnChange = false;
  WidgetType widgetType = WidgetType::AUTO;
  int32_t decimals = 3;       // in the window's value cells, 0..kMaxDetailDecimals
  bool mqttWritable = false;  // the MQTT gateway may write it from its set topic, when enabled

  bool operator==(const ModbusDetail&) const = default;
};

inline constexpr int32_t kMaxDetailDecimals = 9;

// One configured device and its data points, in listing and polling order.
struct ModbusStructure {
  int32_t id = 0;  // unique among structures; given by the store
  std::string name;
  std::string description;
  std::string ip = "192.168.1.1";
  uint16_t port = 502;
  uint8_t unitId = 1;
  bool rtuOverTcp = false;  // RTU framing over the TCP connection (a serial-to-Ethernet converter)
  // Not empty: the device is RTU on this serial line ("COM3", "/dev/ttyUSB0"), and ip, port and
  // rtuOverTcp are not used. Several structures may name one line, one unit id each.
  std::string serialPort;
  uint32_t baudRate = 9600;
  char parity = 'N';  // 'N', 'E' or 'O'
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;
  // Modbus/TCP Security: MBAP over TLS to ip and port (rtuOverTcp not used). The files are the
  // settings' where these are empty; the key's pass phrase is always the settings'.
  bool tls = false;
  std::string tlsCaFile;
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Milliseconds between the starts of two cycles; 0: the interval field's value.
  uint32_t pollIntervalMs = 0;
  // Block reads: unneeded registers or bits one request may span, and registers per request.
  uint16_t maxGap = 0;
  uint16_t maxBlock = 125;
  std::vector<ModbusDetail> details;

  bool IsSerial() const { return !serialPort.empty(); }
  bool IsTls() const { return tls && !IsSerial(); }
  bool operator==(const ModbusStructure&) const = default;
};

}  // namespace Modbus

// Registers read per element: 2 for the 32-bit types, 4 for the 64-bit ones, 1 for the rest and
// for a value outside the enumeration.
int RegistersPerElement(Modbus::DataType type);

// Names as the structure file writes them. DataTypeName gives "?" for a value outside the
// enumeration (the lists show that); the byte-order and widget names fall back to BIG_ENDIAN and
// AUTO, the forms the file writes for such values.
const char* DataTypeName(Modbus::DataType type);
const char* ByteOrderName(Modbus::ByteOrder order);
const char* WidgetTypeName(Modbus::WidgetType widget);

// Names back to values, matched exactly; anything else gives UINT16, BIG_ENDIAN or AUTO.
Modbus::DataType DataTypeFromName(std::string_view name);
Modbus::ByteOrder ByteOrderFromName(std::string_view name);
Modbus::WidgetType WidgetTypeFromName(std::string_view name);

bool IsKnownDataType(Modbus::DataType type);
