// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving the structure file, and keeping a file that could not be read whole.
#include <chrono>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "platform/atomic_file.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"
#include "text/utf.hpp"

namespace {

// "20261218T120000Z": the UTC time in the basic form of ISO 8601, fit for a file name.
std::string CompactUtcNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string text;
  AppendUtcDateTime(text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::string compact;
  for (const char c : text) {
    if (c != '-' && c != ':') compact += c;
  }
  return compact + 'Z';
}

// Also a link that leads nowhere: its name is taken.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A name beside the file that nothing holds yet, announced at load and used at the next save.
std::filesystem::path DamagedCopyName(const std::filesystem::path& file) {
  std::filesystem::path name = file;
  name += ".damaged-" + CompactUtcNow();
  std::filesystem::path candidate = name;
  for (int n = 2; Exists(candidate) && n < 100; ++n) {
    candidate = name;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

void EnsureStructureFolder(const StructureStore& store) {
  std::error_code ec;  // a failure shows in the write that follows
  std::filesystem::create_directories(store.filePath().parent_path(), ec);
}

bool SaveStructureFile(const StructureStore& store, std::string* error) {
  if (!store.originalToKeep().empty()) {
    // link(2) on a symbolic link would keep the link, not the file it names.
    const std::filesystem::path original = platform::ResolveFileLinks(store.filePath());
    std::string reason;
    if (Exists(original) && !platform::LinkOrCopyFile(original, store.originalToKeep(), &reason)) {
      if (error) {
        *error = Tr("The damaged structure file could not be kept as ",
                    "Die beschädigte Strukturdatei konnte nicht aufbewahrt werden als ");
        *error += PathToUtf8(store.originalToKeep().filename());
        *error += Tr("; nothing was saved. ", "; es wurde nichts gespeichert. ");
        *error += reason;
      }
      return false;
    }
    store.OriginalKept();
  }
  EnsureStructureFolder(store);
  return platform::WriteFileAtomically(store.filePath(), StructuresToJson(store), error);
}

StructureLoad LoadStructureFile(StructureStore& store) {
  StructureLoad load;
  const platform::FileRead read = platform::ReadFileReportingError(store.filePath());
  if (!read.bytes) {
    // Missing at first start, or a folder on the way that is no folder: nothing to keep.
    if (platform::IsNoSuchFileError(read.error)) return load;
    // A read that broke off is not taken at all: a half-read list must not replace the one in
    // memory. The file is kept before a save replaces it.
    load.outcome = StructureLoad::Outcome::Unreadable;
    load.error = read.error;
  } else {
    StructureText text = ReadStructureText(*read.bytes);
    load.structuresRead = text.structures.size();
    load.detailsRenumbered = store.ReplaceAll(std::move(text.structures));
    if (text.complete) {
      load.outcome = StructureLoad::Outcome::Complete;
      store.KeepOriginalAtNextSave({});
      return load;
    }
    load.outcome = StructureLoad::Outcome::Incomplete;
  }
  load.keptAs = DamagedCopyName(store.filePath());
  store.KeepOriginalAtNextSave(load.keptAs);
  return load;
}

namespace {

std::string RenumberedNotice(const StructureLoad& load) {
  if (load.detailsRenumbered == 0) return {};
  return std::to_string(load.detailsRenumbered) +
         Tr(" detail ids were not unique and were given new ones.",
            " Detail-IDs waren nicht eindeutig und wurden neu vergeben.");
}

}  // namespace

std::string StructureLoadNotice(const StructureLoad& load) {
  const std::string name = PathToUtf8(load.keptAs.filename());
  std::string text;
  switch (load.outcome) {
    case StructureLoad::Outcome::Incomplete:
      text = Tr("The structure file could not be read completely: ",
                "Die Strukturdatei konnte nicht vollständig gelesen werden: ");
      text += std::to_string(load.structuresRead);
      text += Tr(" structures were read. ", " Strukturen wurden gelesen. ");
      break;
    case StructureLoad::Outcome::Unreadable:
      text = Tr("The structure file could not be read: ",
                "Die Strukturdatei konnte nicht gelesen werden: ");
      text += ErrorNumberText(load.error);
      text += ". ";
      break;
    default:
      return RenumberedNotice(load);
  }
  text += Tr("The original is kept as ", "Das Original bleibt beim nächsten Speichern als ");
  text += name;
  text += Tr(" at the next save.", " erhalten.");
  if (const std::string renumbered = RenumberedNotice(load); !renumbered.empty()) {
    text += " " + renumbered;
  }
  return text;
}
