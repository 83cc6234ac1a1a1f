#pragma once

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

// Replaces the store's list with the structures in the text and raises the id counters past
// their ids. True when the list is not empty afterwards.
bool StructuresFromJson(StructureStore& store, std::string_view text);

// Writes the store's list to its file, replacing the old file atomically. False when the file
// could not be written (error, when given, then says why); the old file and the list are then
// unchanged. Shows nothing.
bool SaveStructureFile(const StructureStore& store, std::string* error = nullptr);

// Reads the store's file and replaces the list with its structures; when the file cannot be
// read (missing at first start) the list stays as it is. Never writes the file.
void LoadStructureFile(StructureStore& store);
