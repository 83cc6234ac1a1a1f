#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Replaces the file at path with the bytes: writes a temporary file beside it, flushes it to the
// disk and renames it over the target, so that a crash or a full disk never leaves half a file.
// True only when every byte was written, the file closed and moved into place. On failure the
// target is as it was, the temporary file is gone, and error (when given) holds one line with
// the path, the failing call and the OS error. New files get mode & ~umask.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr, mode_t mode = 0666);

inline bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                std::string* error = nullptr, mode_t mode = 0666) {
  return WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
      mode);
}
