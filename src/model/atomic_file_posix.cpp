#include "model/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A name beside the target that no other writer in this or another process picks: pid plus a
// process-wide sequence number, retried with the next number if the name is taken anyway.
int CreateTemporary(const std::filesystem::path& path, std::string& tempName) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(sequence.fetch_add(1));
    // 0666 under the umask, as a plain create would give the file.
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void SyncDirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           bool syncToDisk) {
  std::string tempName;
  const int fd = CreateTemporary(path, tempName);
  if (fd < 0) return false;

  bool ok = WriteAll(fd, content);
  struct stat old {};
  if (ok && ::stat(path.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok && syncToDisk) ok = ::fsync(fd) == 0;
  // close() can report a delayed write error (NFS, a full disk); such a file must not replace
  // the old one.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tempName.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tempName.c_str());
    return false;
  }
  if (syncToDisk) SyncDirectoryOf(path);
  return true;
}
