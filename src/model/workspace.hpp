// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"

// How a row of a poll view is coloured: below `low` or above `high` (each when set), or with any
// bit of `mask` set in its first register.
struct ColourRule {
  std::optional<double> low;
  std::optional<double> high;
  uint16_t mask = 0;
  bool operator==(const ColourRule&) const = default;
};

enum class RowColour { None, Below, Above, Mask };

// The band goes first: a value out of it is what an engineer looks for; the mask then marks a
// status bit. A value that is not a number (a bit row, a NaN) is judged by the mask alone.
RowColour ColourOf(const ColourRule& rule, std::optional<double> value, uint16_t firstRegister);

// One register (or bit) of a poll view that has a name or a format of its own.
struct PollViewRow {
  uint16_t address = 0;
  std::string alias;
  Modbus::DataType type = Modbus::DataType::UINT16;
  Modbus::ByteOrder order = Modbus::ByteOrder::BIG_ENDIAN;
  double scale = 1.0;
  double offset = 0.0;
  ColourRule colour;
  bool operator==(const PollViewRow&) const = default;
};

// One poll of the Register tab: its own link and unit, what it reads, how often, its rows.
struct PollView {
  std::string name;
  ConnectionSettings connection;  // transport, address and port or serial settings
  uint8_t unit = 1;
  uint8_t functionCode = 3;
  uint16_t start = 0;
  uint16_t count = 10;
  uint32_t intervalMs = 1000;
  bool polling = false;  // it polled when the workspace was saved
  std::string csvPath;   // the CSV log's base path; empty: none
  std::vector<PollViewRow> rows;
};

// The panel connection's block (the first view): what the read group reads, how often the
// cyclic poll reads it, the block's format and its rows. Its link is the connection panel's,
// which the workspace does not keep.
struct PanelBlock {
  uint8_t functionCode = 3;
  uint16_t start = 0;
  uint16_t count = 4;
  uint32_t intervalMs = 1000;
  Modbus::DataType type = Modbus::DataType::UINT16;
  Modbus::ByteOrder order = Modbus::ByteOrder::BIG_ENDIAN;
  double scale = 1.0;
  double offset = 0.0;
  std::vector<PollViewRow> rows;
  bool operator==(const PanelBlock&) const = default;
};

// A workbench kept in a ".tessivo" file: the panel's block, the further views, the open tab, the
// structures chosen by name (ids change from one load to the next) and which of them poll.
struct Workspace {
  std::optional<PanelBlock> panel;  // absent in a file written before it was kept
  std::vector<PollView> views;
  int32_t openTab = 0;
  std::vector<std::string> structures;
  std::vector<std::string> pollingStructures;
};

std::string WorkspaceToJson(const Workspace& workspace);
// False with error (the line and the reason) when the text is no workspace; a member of the
// wrong kind or out of range is refused too, since a half-read view would poll the wrong thing.
bool WorkspaceFromJson(const std::string& text, Workspace& out, std::string& error);

// Saved atomically. False with error.
bool SaveWorkspace(const std::filesystem::path& path, const Workspace& workspace,
                   std::string& error);
// Loads a workspace. A file that cannot be read as one is renamed to "<name>.damaged-<UTC>" so
// that no later save replaces it, and error says so; false then.
bool LoadWorkspace(const std::filesystem::path& path, Workspace& out, std::string& error);

// One place a view was connected to, as the address field offers it again.
struct RecentConnection {
  ConnectionSettings::Transport transport = ConnectionSettings::Transport::Tcp;
  std::string host;  // TCP: the host; RTU: the serial port
  uint16_t port = 502;
  uint32_t baudRate = 9600;
  char parity = 'N';
  uint8_t stopBits = 1;
  bool operator==(const RecentConnection&) const = default;
};
// "tcp 192.168.1.10:502", "rtu-tcp 10.0.0.5:4001", "rtu /dev/ttyUSB0 19200 8E1": how the list
// holds it and the setting stores it.
std::string RecentConnectionText(const RecentConnection& c);
std::optional<RecentConnection> ParseRecentConnection(const std::string& text);
// The newest first, without a repeat, at most `keep`.
void RememberConnection(std::vector<std::string>& list, const RecentConnection& c,
                        size_t keep = 10);
