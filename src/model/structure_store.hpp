// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "model/modbus_structure.hpp"

// The one list of configured devices, its id counters and the structure file it is saved to.
//
// Threads: only the UI thread changes the list, and always under the store's lock, so the UI
// thread may read it without the lock (FindStructure, structures()). Any other thread uses the
// copying lookups, which hold the lock while they search and copy. The lock is never held across
// file I/O: the file functions (structure_file.hpp) read the list or parse outside it.
//
// Ids: both counters start at 1, only grow, and are raised past every id loaded, so no id is
// handed out twice in a run and 0 (meaning "none selected") never is.
class StructureStore {
 public:
  // filePath is the structure file, resolved once at start (StructureFilePathAtStart) so that a
  // later change of the current directory does not move it.
  explicit StructureStore(std::filesystem::path filePath);
  StructureStore(const StructureStore&) = delete;
  StructureStore& operator=(const StructureStore&) = delete;

  const std::filesystem::path& filePath() const { return filePath_; }

  // The structure the Structures tab has chosen, 0 for none. UI thread only, never locked.
  int32_t SelectedStructureId = 0;

  // Gives the structure the next structure id and its details the next detail ids in list order
  // (ids they carried are overwritten), writes them into the caller's record too, and appends a
  // copy.
  void AddStructure(Modbus::ModbusStructure& structure);
  // Replaces everything but the id of the first structure with structure.id; no match, no change.
  void UpdateStructure(const Modbus::ModbusStructure& structure);
  // Removes every structure with that id.
  void RemoveStructure(int32_t id);

  // Appends the detail, with the next detail id (written into the caller's record as well), to
  // the first structure with that id. False, and no id used, when there is none.
  bool AddDetail(int32_t structureId, Modbus::ModbusDetail& detail);
  // Replaces the detail with detail.id in the first structure with that id that holds one.
  void UpdateDetail(int32_t structureId, const Modbus::ModbusDetail& detail);
  // Removes every detail with that id from the first structure with that id.
  void RemoveDetail(int32_t structureId, int32_t detailId);

  // Replaces the whole list (a load) and raises the counters past every id in it. A detail id
  // met before in the list is given a new one; returns how many were.
  size_t ReplaceAll(std::vector<Modbus::ModbusStructure> structures);

  // UI thread only, without the lock. The pointer is good until the next change.
  const Modbus::ModbusStructure* FindStructure(int32_t id) const;
  const std::vector<Modbus::ModbusStructure>& structures() const { return structures_; }

  // Any thread: copies taken under the lock. Empty when the structure (or the detail in the
  // first structure with that id) is gone.
  std::optional<Modbus::ModbusStructure> CopyStructure(int32_t id) const;
  std::optional<Modbus::ModbusDetail> CopyDetail(int32_t structureId, int32_t detailId) const;

  int32_t nextStructureId() const;
  int32_t nextDetailId() const;

  // After a load that could not read the file whole: where the original is to be kept before
  // the next save overwrites it (beside the file); empty when there is nothing to keep. Set by
  // the load, cleared by the save once the original is kept. UI thread only, never locked.
  const std::filesystem::path& originalToKeep() const { return originalToKeep_; }
  void KeepOriginalAtNextSave(std::filesystem::path copy) { originalToKeep_ = std::move(copy); }
  void OriginalKept() const { originalToKeep_.clear(); }

 private:
  Modbus::ModbusStructure* FindFirst(int32_t id);
  const Modbus::ModbusStructure* FindFirst(int32_t id) const;

  const std::filesystem::path filePath_;
  mutable std::mutex mutex_;
  std::vector<Modbus::ModbusStructure> structures_;
  int32_t nextStructureId_ = 1;
  int32_t nextDetailId_ = 1;
  // File bookkeeping, not part of the list: a save of a const store may still clear it.
  mutable std::filesystem::path originalToKeep_;
};

// The structure file of both front ends: "modbus_structures.json" in currentDir when one is
// there (set-ups from before the program was installed keep their file), else
// "<dataHome>/tessivo/modbus_structures.json". The folder is made at the first save.
std::filesystem::path ChooseStructureFile(const std::filesystem::path& currentDir,
                                          const std::filesystem::path& dataHome);

// ChooseStructureFile for the directory that is current when this is called and the user's data
// folder (platform::UserDataDirectory); the application calls it once at start, before any file
// dialog can change that directory.
std::filesystem::path StructureFilePathAtStart();
