// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/user_dirs.hpp"

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

namespace {

// A hand-edited file may hold ids up to the 32-bit limit; the counter then stops there rather
// than wrapping into negative ids and, later, 0.
constexpr int32_t kMaxId = std::numeric_limits<int32_t>::max();

// Returns the counter's value before advancing it. At the limit the counter stays put, so further
// calls return that same id.
int32_t TakeId(int32_t& counter) {
  const int32_t id = counter;
  if (counter < kMaxId) ++counter;
  return id;
}

// Only ever raises the counter: at 5, id 9 makes it 10 and id 3 leaves it alone. The limit is
// tested before adding 1, since signed overflow is undefined.
void RaisePast(int32_t& counter, int32_t id) {
  if (id >= counter) counter = id < kMaxId ? id + 1 : kMaxId;
}

}  // namespace

StructureStore::StructureStore(std::filesystem::path filePath) : filePath_(std::move(filePath)) {}

// Overwrites the ids in the caller's object, those of its details included, before copying it into
// the list. The caller thus learns the new ids, and a copy of an existing structure gets its own.
void StructureStore::AddStructure(ModbusStructure& structure) {
  std::lock_guard lock(mutex_);
  structure.id = TakeId(nextStructureId_);
  for (auto& detail : structure.details) detail.id = TakeId(nextDetailId_);
  structures_.push_back(structure);
}

// Replaces the whole structure, its details and their ids included, without moving the id
// counters. An unknown id changes nothing.
void StructureStore::UpdateStructure(const ModbusStructure& structure) {
  std::lock_guard lock(mutex_);
  ModbusStructure* target = FindFirst(structure.id);
  if (target == nullptr) return;
  *target = structure;
}

// Removes every structure with this id, not just the first; duplicates can come from a loaded
// file, whose ids ReplaceAll keeps.
void StructureStore::RemoveStructure(int32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(structures_, [id](const ModbusStructure& s) { return s.id == id; });
}

bool StructureStore::AddDetail(int32_t structureId, ModbusDetail& detail) {
  std::lock_guard lock(mutex_);
  ModbusStructure* target = FindFirst(structureId);
  if (target == nullptr) return false;
  // Taken only once the structure is found, so a failed call uses up no id and leaves the caller's
  // detail unchanged.
  detail.id = TakeId(nextDetailId_);
  target->details.push_back(detail);
  return true;
}

void StructureStore::UpdateDetail(int32_t structureId, const ModbusDetail& detail) {
  std::lock_guard lock(mutex_);
  // Not simply the first structure with the id: the first one with the id that holds the detail.
  for (auto& structure : structures_) {
    if (structure.id != structureId) continue;
    for (auto& existing : structure.details) {
      if (existing.id == detail.id) {
        existing = detail;
        return;
      }
    }
  }
}

void StructureStore::RemoveDetail(int32_t structureId, int32_t detailId) {
  std::lock_guard lock(mutex_);
  ModbusStructure* target = FindFirst(structureId);
  if (target == nullptr) return;
  std::erase_if(target->details, [detailId](const ModbusDetail& d) { return d.id == detailId; });
}

size_t StructureStore::ReplaceAll(std::vector<ModbusStructure> structures) {
  std::lock_guard lock(mutex_);
  structures_ = std::move(structures);
  for (const auto& structure : structures_) {
    RaisePast(nextStructureId_, structure.id);
    for (const auto& detail : structure.details) RaisePast(nextDetailId_, detail.id);
  }
  // A hand-edited or imported file may give two details one id; the Trend tab and the alarms
  // would then mix them. The first keeps it, the others get new ones.
  std::unordered_set<int32_t> seen;
  size_t renumbered = 0;
  for (auto& structure : structures_) {
    for (auto& detail : structure.details) {
      if (seen.insert(detail.id).second) continue;
      detail.id = nextDetailId_++;
      seen.insert(detail.id);
      ++renumbered;
    }
  }
  return renumbered;
}

// Takes no lock and returns a pointer into the list, so it suits only the thread that changes the
// list. Adding, removing or replacing structures can leave the pointer dangling.
const ModbusStructure* StructureStore::FindStructure(int32_t id) const {
  return FindFirst(id);
}

// The copy is made under the lock, so the caller can go on using it while the list changes.
std::optional<ModbusStructure> StructureStore::CopyStructure(int32_t id) const {
  std::lock_guard lock(mutex_);
  const ModbusStructure* found = FindFirst(id);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<ModbusDetail> StructureStore::CopyDetail(int32_t structureId,
                                                       int32_t detailId) const {
  std::lock_guard lock(mutex_);
  const ModbusStructure* found = FindFirst(structureId);
  if (found == nullptr) return std::nullopt;
  for (const auto& detail : found->details) {
    if (detail.id == detailId) return detail;
  }
  return std::nullopt;
}

int32_t StructureStore::nextStructureId() const {
  std::lock_guard lock(mutex_);
  return nextStructureId_;
}

int32_t StructureStore::nextDetailId() const {
  std::lock_guard lock(mutex_);
  return nextDetailId_;
}

// Does not lock; the methods that lock call it with mutex_ already held.
ModbusStructure* StructureStore::FindFirst(int32_t id) {
  auto it = std::find_if(structures_.begin(), structures_.end(),
                         [id](const ModbusStructure& s) { return s.id == id; });
  return it == structures_.end() ? nullptr : &*it;
}

const ModbusStructure* StructureStore::FindFirst(int32_t id) const {
  // The other overload only searches, so casting const away modifies nothing, and the result is
  // const again on return.
  return const_cast<StructureStore*>(this)->FindFirst(id);
}

std::filesystem::path ChooseStructureFile(const std::filesystem::path& currentDir,
                                          const std::filesystem::path& dataHome) {
  const std::filesystem::path name = "modbus_structures.json";
  // Selects the overload that reports errors without throwing. The code is not read: a status that
  // cannot be determined has a type other than not_found, so the current folder is chosen then
  // too.
  std::error_code ec;
  // Anything under that name counts, a dangling link or a folder too: the load then says what
  // is wrong with it instead of the program silently using another file.
  if (std::filesystem::symlink_status(currentDir / name, ec).type() !=
      std::filesystem::file_type::not_found) {
    return currentDir / name;
  }
  // The folder need not exist yet; saving creates it.
  return dataHome / "tessivo" / name;
}

std::filesystem::path StructureFilePathAtStart() {
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  return ChooseStructureFile(ec ? std::filesystem::path(".") : current,
                             platform::UserDataDirectory());
}
