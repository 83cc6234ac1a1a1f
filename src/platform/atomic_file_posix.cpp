#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/language.hpp"

namespace platform {

namespace {

std::atomic<unsigned> tempCounter{0};

bool Fail(std::string* error, const std::filesystem::path& path, const char* call, int err) {
  if (error) {
    *error = Tr("Cannot write the file ", "Die Datei kann nicht geschrieben werden: ");
    *error += path.string();
    *error += " (";
    *error += call;
    *error += ": ";
    const char* description = strerrordesc_np(err);
    *error += description ? description : "unknown error";
    *error += ", errno " + std::to_string(err) + ")";
  }
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  // In pieces: one write of a hundred megabytes into the page cache is markedly slower on ext4
  // than the same bytes a megabyte at a time.
  constexpr size_t kPiece = size_t{1} << 20;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncDirectory(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; this only makes it survive a power cut
  ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error, bool syncToDisk, mode_t newFileMode) {
  // A name no other writer in this or another process picks: pid plus a sequence number.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, path, "open", errno);

  const char* failedCall = nullptr;
  int err = 0;
  struct stat old {};
  if (!WriteAll(fd, bytes)) {
    failedCall = "write";
    err = errno;
  } else if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    failedCall = "fchmod";
    err = errno;
  } else if (syncToDisk && ::fsync(fd) != 0) {
    failedCall = "fsync";
    err = errno;
  }
  // close() can report a deferred write error (NFS, a full disk); it counts as a failed write.
  if (::close(fd) != 0 && !failedCall) {
    failedCall = "close";
    err = errno;
  }
  if (!failedCall && ::rename(temp.c_str(), path.c_str()) != 0) {
    failedCall = "rename";
    err = errno;
  }
  if (failedCall) {
    ::unlink(temp.c_str());
    return Fail(error, path, failedCall, err);
  }
  if (syncToDisk) SyncDirectory(path);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace platform
