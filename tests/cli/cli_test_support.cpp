// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_test_support.hpp"

#include <fstream>
#include <sstream>

#include "model/structure_file.hpp"

// These helpers build the inputs the command-line tests feed to the program and split up what it
// prints. Structures are assembled in memory from details, turned into JSON and written through
// the same plain text writer that the hand-made files use, while a separate helper frames scripted
// Modbus TCP replies.
std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = (dir / name).string();
  // The temporary stream closes at the end of this statement, so the content is flushed before a
  // caller hands the path to another process.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string WriteStructureFile(const TempDir& dir, const std::vector<Modbus::ModbusStructure>& list,
                               const std::string& name) {
  return WriteText(dir, name, StructuresToJson(list));
}

Modbus::ModbusStructure TestStructure(const std::string& name, uint16_t port,
                                      std::vector<Modbus::ModbusDetail> details) {
  Modbus::ModbusStructure s;
  s.id = 1;
  s.name = name;
  s.ip = "127.0.0.1";
  s.port = port;
  s.unitId = 1;
  int id = 1;
  // Ids are numbered from 1 in list order, replacing whatever the details carried.
  for (auto& d : details) d.id = id++;
  s.details = std::move(details);
  return s;
}

Modbus::ModbusDetail Detail(const std::string& name, Modbus::DataType type, uint16_t address,
                            uint8_t fc, const std::string& unit) {
  Modbus::ModbusDetail d;
  d.name = name;
  d.dataType = type;
  d.registerAddress = address;
  d.functionCode = fc;
  d.unit = unit;
  return d;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<uint8_t> MbapReply(const std::vector<uint8_t>& request, std::vector<uint8_t> pdu) {
  // The transaction and protocol ids are echoed so the client can match the reply to its request,
  // which must hold at least seven bytes.
  std::vector<uint8_t> reply(request.begin(), request.begin() + 4);
  // The length field counts the unit byte as well as the PDU: a two-byte exception gives 3.
  const size_t length = pdu.size() + 1;
  reply.push_back(static_cast<uint8_t>(length >> 8));
  reply.push_back(static_cast<uint8_t>(length));
  reply.push_back(request[6]);
  reply.insert(reply.end(), pdu.begin(), pdu.end());
  return reply;
}
