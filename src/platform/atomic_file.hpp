#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path with the bytes so that a crash or a full disk only ever leaves the
// old file or the new one, never a mixture: the bytes go to a temporary file beside it, are
// flushed (with syncToDisk also synced to the disk, as is the directory after the rename), and
// the temporary file is renamed over the target. True only when every byte was written, the
// file closed and moved into place. On failure the target is as it was, the temporary file is
// gone, and error (when given) holds one line with the path, the failing call and the OS error.
// An existing file keeps its permission bits; a new one gets newFileMode & ~umask.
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

// The whole content of a file; empty when it cannot be opened or a read breaks off (a half-read
// file must never pass for the whole one).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace platform
