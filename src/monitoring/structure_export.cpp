// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/structure_export.hpp"

#include "model/structure_file.hpp"
#include "platform/atomic_file.hpp"

// Builds the JSON text of the whole store in memory, then returns the atomic write's result.
bool ExportStructuresJson(const StructureStore& store, const std::filesystem::path& path) {
  return platform::WriteFileAtomically(path, StructuresToJson(store));
}
