// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/slave_device.hpp"
#include "engine/slave_faults.hpp"
#include "sim/value_generator.hpp"
#include "text/host_text.hpp"

class ModbusConnection;

// A simulation set-up kept in a file of its own (*.tsim, JSON), so that a test set-up can be
// repeated: the units served, the banks' values, the generators and the fault rules.
namespace sim {

// A run of values in one table of one unit (bits as 0 and 1).
struct BankRun {
  uint8_t unitId = 1;
  Table table = Table::HOLDING_REGISTERS;
  uint16_t address = 0;
  std::vector<uint16_t> values;
};

// What one unit tells about itself (identification, server id, status, files); its counters
// and event log are not kept.
struct DeviceSetup {
  uint8_t unitId = 1;
  SlaveDevice device;
};

// A row of the Slave tab's tables as set up: how its value is shown and edited, and its name.
struct RowSetup {
  uint8_t unitId = 1;
  Table table = Table::HOLDING_REGISTERS;
  uint16_t address = 0;
  Modbus::DataType type = Modbus::DataType::UINT16;
  Modbus::ByteOrder order = Modbus::ByteOrder::BIG_ENDIAN;
  std::string name;
  bool operator==(const RowSetup&) const = default;
};

struct Simulation {
  std::vector<uint8_t> units;  // served, main unit first; empty: as the panel says
  std::vector<BankRun> values;
  std::vector<DeviceSetup> devices;  // units not named keep the built-in identity
  std::vector<Generator> generators;
  std::vector<FaultRule> faults;
  std::vector<AddressRule> allowList;  // masters let in; empty: every master
  bool readOnly = false;               // every write answered with exception 1
  std::vector<RowSetup> rows;
  // A Lua script that makes the slave react (relative to the file's folder); empty for none.
  std::string script;
  // Over TCP and RTU over TCP, units not served are answered with this exception (10 or 11);
  // 0 leaves them unanswered.
  uint8_t gatewayException = 0;
  int tickMs = 100;  // the generators' tick, 10..1000 ms
};

std::string WriteSimulation(const Simulation& simulation);
// False, with a text in the current language in error, for anything that is not such a file;
// out is then unchanged.
bool ReadSimulation(std::string_view text, Simulation& out, std::string& error);

// Replaced atomically. False with error set.
bool SaveSimulationFile(const std::filesystem::path& path, const Simulation& simulation,
                        std::string& error);
// Also reads the samples of its REPLAY generators (relative to the file's folder).
bool LoadSimulationFile(const std::filesystem::path& path, Simulation& out, std::string& error);
// The script's path as the file names it, taken from the simulation file's folder.
std::filesystem::path ScriptPath(const std::filesystem::path& simulationFile,
                                 const Simulation& simulation);

// The non-zero runs of the units' four tables.
std::vector<BankRun> CaptureValues(ModbusConnection& connection, const std::vector<uint8_t>& units);
// The units whose identity, status or files differ from the built-in ones.
std::vector<DeviceSetup> CaptureDevices(ModbusConnection& connection,
                                        const std::vector<uint8_t>& units);
// Clears the banks of every unit named in the simulation (its units and its runs), then writes
// the runs and the devices' set-up.
void ApplyValues(const Simulation& simulation, ModbusConnection& connection);

}  // namespace sim
