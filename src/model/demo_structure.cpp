// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/demo_structure.hpp"

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"

using Modbus::ByteOrder;
using Modbus::DataType;
using Modbus::FunctionCode;

namespace {

// Builds a ready-made example device and puts it into the store. DemoDetail fills one data point
// from its arguments, DemoStructure collects these into a device record, and AddDemoStructure
// hands that record to the store and has the whole list written to the file. The first two only
// return fresh values; the store is the only thing changed in memory.
Modbus::ModbusDetail DemoDetail(const char* name, const char* unit, DataType type,
                                int32_t arraySize, uint16_t address, FunctionCode functionCode,
                                double scale, double offset = 0.0,
                                ByteOrder order = ByteOrder::BIG_ENDIAN) {
  // Fields not assigned below keep the defaults of ModbusDetail, such as id 0, three decimals and
  // no writing over MQTT.
  Modbus::ModbusDetail d;
  d.name = name;
  d.unit = unit;
  d.dataType = type;
  d.arraySize = arraySize;
  d.registerAddress = address;
  d.functionCode = Modbus::CodeByte(functionCode);
  d.byteOrder = order;
  d.scale = scale;
  d.offset = offset;
  // Every demo detail gets the same limits whatever its unit, with the upper warning at 90 below
  // the upper alarm at 100.
  d.warnLow = 0;
  d.warnHigh = 90;
  d.alarmLow = 0;
  d.alarmHigh = 100;
  return d;
}

}  // namespace

Modbus::ModbusStructure DemoStructure() {
  Modbus::ModbusStructure s;
  s.name = "Demo-Geraet";
  s.description = "Beispielgeraet mit allen Datentypen";
  s.ip = "127.0.0.1";
  // Differs from the default port 502, which on Unix systems lies in the range below 1024 that
  // ordinary processes may not normally listen on.
  s.port = 1502;
  s.unitId = 1;
  // The order here is the listing and polling order. Addresses leave room for the wider types: a
  // FLOAT32 at 100 fills 100 and 101, so the next starts at 102, and the UINT64 at 110 fills 110
  // to 113. The details at 200 and 202 carry write codes, which DetailReadFunction turns into
  // holding-register reads.
  s.details = {
      DemoDetail("Status Coil 0", "", DataType::BOOLEAN, 1, 0, FunctionCode::ReadCoils, 1),
      DemoDetail("Digital Input 1", "", DataType::BOOLEAN, 1, 1, FunctionCode::ReadDiscreteInputs,
                 1),
      DemoDetail("Temperatur", "°C", DataType::FLOAT32, 1, 100, FunctionCode::ReadHoldingRegisters,
                 0.1, -50),
      DemoDetail("Druck", "bar", DataType::FLOAT32, 1, 102, FunctionCode::ReadHoldingRegisters,
                 0.01),
      DemoDetail("Drehzahl", "rpm", DataType::UINT16, 1, 104, FunctionCode::ReadHoldingRegisters,
                 1),
      DemoDetail("Leistung", "kW", DataType::UINT32, 1, 106, FunctionCode::ReadHoldingRegisters,
                 0.001),
      DemoDetail("Energie", "kWh", DataType::UINT64, 1, 110, FunctionCode::ReadHoldingRegisters,
                 0.001),
      DemoDetail("Spannung", "V", DataType::FLOAT32, 1, 118, FunctionCode::ReadInputRegisters, 0.1),
      DemoDetail("Strom", "A", DataType::FLOAT32, 1, 120, FunctionCode::ReadInputRegisters, 0.001),
      DemoDetail("Frequenz", "Hz", DataType::FLOAT32, 1, 122, FunctionCode::ReadInputRegisters,
                 0.01, 0, ByteOrder::LITTLE_ENDIAN_SWAP),
      DemoDetail("Betriebsstunden", "h", DataType::UINT32, 1, 130,
                 FunctionCode::ReadHoldingRegisters, 1),
      DemoDetail("Fehlerzaehler", "", DataType::INT16, 1, 132, FunctionCode::ReadHoldingRegisters,
                 1),
      DemoDetail("Steuerregister", "", DataType::UINT16, 1, 200, FunctionCode::WriteSingleRegister,
                 1),
      DemoDetail("Solltemperatur", "°C", DataType::FLOAT32, 1, 202,
                 FunctionCode::WriteMultipleRegisters, 0.1),
      DemoDetail("Geraetekennung", "", DataType::STRING, 8, 300, FunctionCode::ReadHoldingRegisters,
                 1),
      DemoDetail("Rohdaten Register", "", DataType::RAW, 4, 310, FunctionCode::ReadHoldingRegisters,
                 1),
  };
  return s;
}

bool AddDemoStructure(StructureStore& store, std::string* error) {
  Modbus::ModbusStructure demo = DemoStructure();
  // Must come before the save, which writes the list as the store holds it. A failed save does not
  // take the device out again.
  store.AddStructure(demo);
  return SaveStructureFile(store, error);
}
