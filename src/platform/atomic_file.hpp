// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Replacing a file so that a crash or a full disk only ever leaves the old file or the new one,
// never a mixture: the bytes go to a temporary file "<name>.tmp-<pid>-<n>" beside it, are
// flushed (with syncToDisk also synced to the disk, as is the directory after the rename), and
// the temporary file is renamed over the target.
//
// - A symbolic link at path is followed: its final target is replaced and the link stays a link
//   (settings managed by a dotfile tool keep working).
// - Permission bits: an existing file keeps its own; a new one gets newFileMode & ~umask. A
//   private mode (no group or other bits, 0600 for a key) is always set exactly, whatever an
//   old file at the place had, so a secret never stays readable by others.
// - Temporary files beside the target left by processes that are no longer running (a save
//   killed part-way) are removed when the file is next opened for writing; those of running
//   processes, this one included, are left alone.
// - Failures give false, and error (when given) one line with the path, the failing call and
//   the OS error. The target is then as it was and the temporary file is gone.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  // Destroyed without a successful Commit: the temporary file is removed, the target untouched.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file beside path's final target.
  bool Open(const std::filesystem::path& path, std::string* error = nullptr,
            mode_t newFileMode = 0666);
  // Appends the bytes to the temporary file. After a failure every later Append and the Commit
  // fail too; the Commit then reports the first failing call.
  bool Append(std::string_view bytes);
  bool Append(std::span<const uint8_t> bytes) {
    return Append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Sets the permission bits, syncs (with syncToDisk), closes and renames the temporary file
  // over the target, then syncs the directory. True only when all of it worked.
  bool Commit(std::string* error = nullptr, bool syncToDisk = true);

 private:
  bool Fail(std::string* error, const char* call, int err);
  void Discard();

  std::filesystem::path target_;  // the final target, links resolved
  std::filesystem::path temp_;
  mode_t mode_ = 0666;
  int fd_ = -1;
  const char* failedCall_ = nullptr;  // the first Append that failed
  int failedErrno_ = 0;
};

// The whole file in one go, through AtomicFileWriter.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr, bool syncToDisk = true,
                         mode_t newFileMode = 0666);

inline bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                std::string* error = nullptr, bool syncToDisk = true,
                                mode_t newFileMode = 0666) {
  return WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
      syncToDisk, newFileMode);
}

// The path a chain of symbolic links at path ends in (path itself when it is no link, or when
// the chain loops or is too long); the last target need not exist.
std::filesystem::path ResolveFileLinks(const std::filesystem::path& path);

// Keeps the file at original also as copy, a name that must not exist yet: a hard link (which
// needs no read permission), else a byte copy with the original's permission bits. False, with
// error saying why, when neither worked.
bool LinkOrCopyFile(const std::filesystem::path& original, const std::filesystem::path& copy,
                    std::string* error = nullptr);

// The whole content of a file; empty when it cannot be opened or a read breaks off (a half-read
// file must never pass for the whole one).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// As ReadWholeFile, but says why it failed: the OS error number (errno; GetLastError on Windows).
struct FileRead {
  std::optional<std::string> bytes;
  int error = 0;
};
FileRead ReadFileReportingError(const std::filesystem::path& path);

// An error that says the file (or a folder on its way) is not there: nothing to read.
bool IsNoSuchFileError(int error);

}  // namespace platform
