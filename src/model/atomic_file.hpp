#pragma once

#include <filesystem>
#include <string_view>

// Replaces the file at path with content so that a reader, a crash or a full disk only ever
// leaves the old file or the new one, never a mixture: the content goes to a temporary file
// beside it, is flushed (and with syncToDisk also synced to the disk, as is the directory after
// the rename), and is then renamed over the old file. On failure the temporary file is removed,
// the old file is untouched, and false is returned. An existing file keeps its permission bits.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           bool syncToDisk = true);
