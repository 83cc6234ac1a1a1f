// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"

class StructureStore;

// The structure file: a JSON text in one fixed layout (two-blank indents, one key a line, an
// empty line inside an empty array, numbers in six-digit general notation) and a small scanner
// that reads it back, together with hand-edited variants: it looks keys up by their first
// occurrence as "key": followed by one blank, skips braces inside strings, takes any object with
// an "ip": key as a structure, and gives every missing or unreadable field its default.

// The complete file text for a list.
std::string StructuresToJson(const std::vector<Modbus::ModbusStructure>& structures);
// The store's list; UI thread, without the lock (it is the only writer).
std::string StructuresToJson(const StructureStore& store);

// The structures found in a text, with the ids it holds. Never fails: what cannot be read ends
// the scan (an object that never closes) or takes its field's default.
std::vector<Modbus::ModbusStructure> ParseStructures(std::string_view text);

// Whether the scan saw the whole text: every brace outside strings closes and no string is left
// open. A file cut off anywhere before its last brace (a crash of an older writer, a full disk,
// a half copy) fails this, whatever was read from it.
bool StructureTextIsComplete(std::string_view text);

// Replaces the store's list with the structures in the text and raises the id counters past
// their ids. True when the list is not empty afterwards.
bool StructuresFromJson(StructureStore& store, std::string_view text);

// Writes the store's list to its file, replacing the old file atomically. After a load that
// could not read the file whole, the original is first kept beside it (originalToKeep); when
// that fails, nothing is written. False when the file could not be written (error, when given,
// then says why); the old file and the list are then unchanged. Shows nothing.
bool SaveStructureFile(const StructureStore& store, std::string* error = nullptr);

// Makes the folder of the store's file, and any above it, when missing (the first save of a new
// installation). Does nothing when it is there; a failure shows in the write that follows.
void EnsureStructureFolder(const StructureStore& store);

// What a load found, for the notice the window shows once at start.
struct StructureLoad {
  enum class Outcome {
    Missing,     // no file (first start): the list stays as it is
    Complete,    // read whole
    Incomplete,  // read, but the text stops early: the structures before the cut are loaded
    Unreadable,  // there, but it could not be read whole: the list stays as it is
  };
  Outcome outcome = Outcome::Missing;
  size_t structuresRead = 0;
  int error = 0;                 // Unreadable: the OS error number
  std::filesystem::path keptAs;  // Incomplete, Unreadable: the original's name at the next save
};

// Reads the store's file and replaces the list with its structures. A file that cannot be read
// whole, or whose text stops early, is kept: the store notes the name
// "<file>.damaged-<UTC time, 20261218T120000Z>" under which the next save keeps the original.
// Never writes the file.
StructureLoad LoadStructureFile(StructureStore& store);

// The window's notice about a load, in the interface language; empty when there is nothing to
// say (a complete or missing file).
std::string StructureLoadNotice(const StructureLoad& load);
