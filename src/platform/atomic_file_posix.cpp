// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/language.hpp"

namespace platform {

namespace {

// Writes a file by filling a temporary neighbour and renaming it over the target, and holds the
// link, copy and read helpers that go with it. A writer goes through Open, Append and Commit in
// that order. Open settles the final target and creates the temporary file, Append adds bytes and
// remembers the first failure, and Commit sets the mode, syncs, closes and renames. fd_ and temp_
// record what still has to be cleaned up, and Discard releases exactly that on failure, on
// reopening and on destruction. The counter is atomic because writers in several threads draw
// their name numbers from it.
std::atomic<unsigned> tempCounter{0};

// Gives for example "(open: Permission denied, errno 13)". The description is null for a number
// the C library does not know, hence the fallback.
std::string OsErrorText(const char* call, int err) {
  std::string text = "(";
  text += call;
  text += ": ";
  const char* description = strerrordesc_np(err);
  text += description ? description : "unknown error";
  text += ", errno " + std::to_string(err) + ")";
  return text;
}

bool WriteAll(int fd, std::string_view bytes) {
  // In pieces: one write of a hundred megabytes into the page cache is markedly slower on ext4
  // than the same bytes a megabyte at a time.
  constexpr size_t kPiece = size_t{1} << 20;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    // Interrupted before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; EIO gives the caller a real error to report and ends
      // the loop.
      if (n == 0) errno = EIO;
      return false;
    }
    // write() may take less than it was offered, so only the accepted bytes are dropped and the
    // rest goes into the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A bare name such as "settings.json" has an empty parent path, which opendir() and open() would
// reject; "." stands for it.
std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void SyncDirectory(const std::filesystem::path& path) {
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; this only makes it survive a power cut
  ::close(fd);
}

// The pid of a name "<base>.tmp-<pid>-<n>", 0 when the name is not of that form.
pid_t TempFilePid(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.substr(base.size()).starts_with(".tmp-")) return 0;
  // Skips the base and the five characters of ".tmp-": with base "a.json", "a.json.tmp-123-4"
  // becomes "123-4" and dash is 3.
  name.remove_prefix(base.size() + 5);
  const size_t dash = name.find('-');
  // Both numbers must be non-empty, since the digit test below accepts an empty string.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most nine digits, so the pid fits a 32-bit pid_t and std::stol cannot throw.
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

// Removes the temporary files of target left by processes that no longer run. kill(pid, 0)
// fails with ESRCH only for a pid that is not in use; EPERM means someone else's live process.
void RemoveStaleTempFiles(const std::filesystem::path& target) {
  const std::filesystem::path dir = DirectoryOf(target);
  const std::string base = target.filename().string();
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  // Names are collected first and unlinked after closedir(), so the directory does not change
  // while it is being read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(stream)) {
    const pid_t pid = TempFilePid(entry->d_name, base);
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  for (const std::string& name : stale) ::unlink((dir / name).c_str());
}

}  // namespace

std::filesystem::path ResolveFileLinks(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit for a chain
    struct stat st {};
    // A missing file ends the chain too, so a link to a file not yet created resolves to the place
    // where it will be.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems report size 0 for a link, hence the minimum of 255. The extra byte reveals
    // truncation: a result that fills the buffer may have been cut off.
    std::vector<char> buffer(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return current;
    const std::filesystem::path target(std::string(buffer.data(), static_cast<size_t>(n)));
    // A relative link counts from the folder of the link itself: /a/b/link pointing to ../c
    // becomes /a/b/../c.
    current = target.is_absolute() ? target : DirectoryOf(current) / target;
  }
  return path;
}

AtomicFileWriter::~AtomicFileWriter() {
  Discard();
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  fd_ = -1;
  temp_.clear();
}

// err is passed by value, so the errno a caller read survives the close and unlink in Discard.
// Returning false lets callers write "return Fail(...)".
bool AtomicFileWriter::Fail(std::string* error, const char* call, int err) {
  if (error) {
    *error = Tr("Cannot write the file ", "Die Datei kann nicht geschrieben werden: ");
    *error += target_.string();
    *error += " ";
    *error += OsErrorText(call, err);
  }
  Discard();
  return false;
}

bool AtomicFileWriter::Open(const std::filesystem::path& path, std::string* error,
                            mode_t newFileMode) {
  // A writer can be reused: an earlier file that was not committed is dropped first.
  Discard();
  failedCall_ = nullptr;
  target_ = ResolveFileLinks(path);
  mode_ = newFileMode;
  // Still a link: the chain loops or is too long. Replacing it would lose the link.
  if (struct stat st{}; ::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(error, "readlink", ELOOP);
  }
  RemoveStaleTempFiles(target_);
  // A name no other writer in this or another process picks: pid plus a sequence number.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_;
    temp_ += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    // Only a name already taken is worth another number; other errors would just repeat.
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int err = errno;
    // Open created nothing under this name, so Discard must not unlink it: after EEXIST the file
    // belongs to someone else.
    temp_.clear();
    return Fail(error, "open", err);
  }
  return true;
}

bool AtomicFileWriter::Append(std::string_view bytes) {
  if (fd_ < 0 || failedCall_) return false;
  if (WriteAll(fd_, bytes)) return true;
  failedCall_ = "write";
  failedErrno_ = errno;
  return false;
}

bool AtomicFileWriter::Commit(std::string* error, bool syncToDisk) {
  if (fd_ < 0) return Fail(error, "open", EBADF);
  if (failedCall_) return Fail(error, failedCall_, failedErrno_);
  // 0600 & 077 is 0, so the mode is private and set exactly; 0644 & 077 is 044, so an existing
  // target's bits win. Without a target, the mode from open() stays.
  const bool exact = (mode_ & 077) == 0;
  struct stat old {};
  if (exact) {
    if (::fchmod(fd_, mode_ & 07777) != 0) return Fail(error, "fchmod", errno);
  } else if (::stat(target_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & 07777) != 0) {
    return Fail(error, "fchmod", errno);
  }
  // The data must reach the disk before the rename; otherwise a power cut could leave the new name
  // on incomplete contents.
  if (syncToDisk && ::fsync(fd_) != 0) return Fail(error, "fsync", errno);
  // close() can report a deferred write error (NFS, a full disk); it counts as a failed write.
  const int closed = ::close(fd_);
  // Cleared before the result is checked, so Discard cannot close a descriptor number that may
  // already belong to another file.
  fd_ = -1;
  if (closed != 0) return Fail(error, "close", errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(error, "rename", errno);
  // The temporary name is now the target, so nothing is left for the destructor to remove.
  temp_.clear();
  if (syncToDisk) SyncDirectory(target_);
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error, bool syncToDisk, mode_t newFileMode) {
  AtomicFileWriter writer;
  if (!writer.Open(path, error, newFileMode)) return false;
  // The result can be ignored because Commit reports a failed Append.
  writer.Append(bytes);
  return writer.Commit(error, syncToDisk);
}

bool LinkOrCopyFile(const std::filesystem::path& original, const std::filesystem::path& copy,
                    std::string* error) {
  if (::link(original.c_str(), copy.c_str()) == 0) return true;
  const int linkErr = errno;
  const auto fail = [&](const char* call, int err) {
    if (error) {
      *error = Tr("Cannot keep the file ", "Die Datei kann nicht aufbewahrt werden: ");
      *error +=
          original.string() + " " + OsErrorText("link", linkErr) + " " + OsErrorText(call, err);
    }
    return false;
  };
  // An existing copy must not be overwritten, so the byte copy is not tried.
  if (linkErr == EEXIST) return fail("link", linkErr);
  // The whole content is read before the copy is created, so a failed read leaves no partial file.
  const FileRead read = ReadFileReportingError(original);
  if (!read.bytes) return fail("read", read.error);
  struct stat st {};
  const mode_t mode = ::stat(original.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail("open", errno);
  const bool written = WriteAll(fd, *read.bytes) && ::fsync(fd) == 0;
  // Saved before close(), which could replace the error of the write or sync.
  const int err = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(copy.c_str());
    return fail("write", written ? errno : err);
  }
  return true;
}

FileRead ReadFileReportingError(const std::filesystem::path& path) {
  FileRead result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = errno;
    return result;
  }
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // fread() returns 0 both at the end and on an error; only ferror() tells them apart.
  const bool failed = std::ferror(file) != 0;
  const int err = errno;
  std::fclose(file);
  if (failed) {
    result.error = err != 0 ? err : EIO;
    return result;
  }
  // An empty file yields an empty string, which differs from the unset value of a failure.
  result.bytes = std::move(bytes);
  return result;
}

// ENOTDIR means that a part of the path meant as a folder is something else.
bool IsNoSuchFileError(int error) {
  return error == ENOENT || error == ENOTDIR;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  return ReadFileReportingError(path).bytes;
}

}  // namespace platform
