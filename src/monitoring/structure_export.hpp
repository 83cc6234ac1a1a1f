// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

class StructureStore;

// The JSON-Export button's file: the whole structure list exactly as the structure file holds it,
// replacing the chosen file atomically. UI thread (reads the store without its lock). False when
// the file could not be written; nothing is shown.
bool ExportStructuresJson(const StructureStore& store, const std::filesystem::path& path);
