// SPDX-License-Identifier: GPL-3.0-or-later
// Structure file reader on arbitrary text. Besides not crashing, whatever it reads must survive
// a write and a second read unchanged: the written text of the second read equals that of the
// first (numbers already cut to six digits stay put, and every text escapes and unescapes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  StructureStore store("never-written.json");
  StructuresFromJson(store, text);

  const std::string first = StructuresToJson(store);
  const auto again = ParseStructures(first);
  if (again.size() != store.structures().size()) std::abort();
  if (StructuresToJson(again) != first) std::abort();
  return 0;
}
