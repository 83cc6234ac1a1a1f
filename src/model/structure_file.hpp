// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"

class StructureStore;

// The structure file: written as a JSON text in one fixed layout (two-blank indents, one key a
// line, an empty line inside an empty array, numbers in six-digit general notation), read as any
// JSON text (key order, white space, escapes and number forms as another writer makes them):
// an object with a "structures" array of structure objects, or one structure object on its own.
// A structure is an object with an "ip" key; unknown keys are passed over, a key given twice
// counts the first time, and every missing or unusable field takes its default.

// The complete file text for a list.
std::string StructuresToJson(const std::vector<Modbus::ModbusStructure>& structures);
// The store's list; UI thread, without the lock (it is the only writer).
std::string StructuresToJson(const StructureStore& store);

// What a text holds. A text that is not JSON (cut off by a crash of an older writer, a full disk
// or a half copy, or no JSON at all) gives the structures that stand whole before the point
// where it stops being JSON; one that is JSON but not a structure list gives those it could
// take. Either way complete is false and error says why, in the interface language.
struct StructureText {
  std::vector<Modbus::ModbusStructure> structures;
  bool complete = false;
  std::string error;
};
StructureText ReadStructureText(std::string_view text);

// The structures of ReadStructureText, with the ids the text holds.
std::vector<Modbus::ModbusStructure> ParseStructures(std::string_view text);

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
  size_t detailsRenumbered = 0;  // details whose id an earlier detail had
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
