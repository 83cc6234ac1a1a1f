// SPDX-License-Identifier: GPL-3.0-or-later
// The atomic replace in its Windows form: the temporary file beside the target is flushed with
// FlushFileBuffers and put in place with ReplaceFileW (which keeps the old file's attributes and
// access rights) or, for a new file, MoveFileExW with write-through. Names are UTF-16 throughout.
#include "platform/atomic_file.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "text/error_text.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"

namespace platform {

namespace {

std::atomic<unsigned> tempCounter{0};

std::string OsErrorText(const char* call, DWORD err) {
  return std::string("(") + call + ": " + ErrorNumberText(static_cast<int>(err)) + ")";
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  constexpr size_t kPiece = size_t{1} << 20;
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kPiece)), &n,
                   nullptr)) {
      return false;
    }
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
}

bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The pid of a name "<base>.tmp-<pid>-<n>", 0 when the name is not of that form.
DWORD TempFilePid(std::wstring_view name, std::wstring_view base) {
  if (name.substr(0, base.size()) != base || name.substr(base.size(), 5) != L".tmp-") return 0;
  name.remove_prefix(base.size() + 5);
  const size_t dash = name.find(L'-');
  if (dash == 0 || dash == std::wstring_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::wstring_view s) {
    return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<DWORD>(std::stoul(std::wstring(name.substr(0, dash))));
}

// A process id that no running process has: OpenProcess refuses it as an invalid parameter,
// or the process it names has ended (its handle can outlive it).
bool ProcessGone(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return gone;
}

void RemoveStaleTempFiles(const std::filesystem::path& target) {
  const std::filesystem::path dir = DirectoryOf(target);
  const std::wstring base = target.filename().native();
  const std::wstring pattern = (dir / (base + L".tmp-*")).native();
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    const DWORD pid = TempFilePid(found.cFileName, base);
    if (pid > 0 && ProcessGone(pid)) stale.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::wstring& name : stale) DeleteFileW((dir / name).c_str());
}

}  // namespace

std::filesystem::path ResolveFileLinks(const std::filesystem::path& path) {
  if (!IsLink(path)) return path;
  // The system follows the whole chain when the file is opened; the final name is what it
  // reached. A link to nothing (or a loop) cannot be opened and stays as given.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  if (n == 0 || n >= buffer.size()) return path;
  std::wstring resolved(buffer.data(), n);
  // "\\?\C:\..." for a drive path; the plain form is what the rest of the program shows.
  if (resolved.rfind(L"\\\\?\\", 0) == 0 && resolved.size() > 6 && resolved[5] == L':') {
    resolved.erase(0, 4);
  }
  return std::filesystem::path(resolved);
}

AtomicFileWriter::~AtomicFileWriter() {
  Discard();
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
  if (!temp_.empty()) DeleteFileW(temp_.c_str());
  fd_ = -1;
  temp_.clear();
}

bool AtomicFileWriter::Fail(std::string* error, const char* call, int err) {
  if (error) {
    *error = Tr("Cannot write the file ", "Die Datei kann nicht geschrieben werden: ");
    *error += PathToUtf8(target_);
    *error += " ";
    *error += OsErrorText(call, static_cast<DWORD>(err));
  }
  Discard();
  return false;
}

// fd_ holds the file HANDLE as a number: kernel handles are small multiples of four, so they
// fit, and the member keeps one meaning in the header for both systems.
bool AtomicFileWriter::Open(const std::filesystem::path& path, std::string* error,
                            mode_t newFileMode) {
  Discard();
  failedCall_ = nullptr;
  target_ = ResolveFileLinks(path);
  mode_ = newFileMode;  // access rights come from the folder on Windows
  // Still a link: it leads nowhere or in a loop. Replacing it would lose the link.
  if (IsLink(target_)) {
    return Fail(error, "GetFinalPathNameByHandleW", ERROR_CANT_RESOLVE_FILENAME);
  }
  RemoveStaleTempFiles(target_);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp_ = target_;
    temp_ +=
        L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(tempCounter++);
    file = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    err = GetLastError();
    if (file == INVALID_HANDLE_VALUE && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    temp_.clear();
    return Fail(error, "CreateFileW", static_cast<int>(err));
  }
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(file));
  return true;
}

bool AtomicFileWriter::Append(std::string_view bytes) {
  if (fd_ < 0 || failedCall_) return false;
  if (WriteAll(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)), bytes)) return true;
  failedCall_ = "WriteFile";
  failedErrno_ = static_cast<int>(GetLastError());
  return false;
}

bool AtomicFileWriter::Commit(std::string* error, bool syncToDisk) {
  if (fd_ < 0) return Fail(error, "CreateFileW", ERROR_INVALID_HANDLE);
  if (failedCall_) return Fail(error, failedCall_, failedErrno_);
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  if (syncToDisk && !FlushFileBuffers(file)) {
    return Fail(error, "FlushFileBuffers", static_cast<int>(GetLastError()));
  }
  const bool closed = CloseHandle(file);
  fd_ = -1;
  if (!closed) return Fail(error, "CloseHandle", static_cast<int>(GetLastError()));
  const DWORD targetAttributes = GetFileAttributesW(target_.c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      !(targetAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    temp_.clear();
    return true;
  }
  // A new file, or one ReplaceFileW cannot take (another volume's link, a read-only file):
  // the plain rename, which also fails for what must not be replaced.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (syncToDisk ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), flags)) {
    return Fail(error, "MoveFileExW", static_cast<int>(GetLastError()));
  }
  temp_.clear();
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error, bool syncToDisk, mode_t newFileMode) {
  AtomicFileWriter writer;
  if (!writer.Open(path, error, newFileMode)) return false;
  writer.Append(bytes);
  return writer.Commit(error, syncToDisk);
}

bool LinkOrCopyFile(const std::filesystem::path& original, const std::filesystem::path& copy,
                    std::string* error) {
  if (CreateHardLinkW(copy.c_str(), original.c_str(), nullptr)) return true;
  const DWORD linkErr = GetLastError();
  if (linkErr == ERROR_ALREADY_EXISTS || linkErr == ERROR_FILE_EXISTS ||
      !CopyFileW(original.c_str(), copy.c_str(), TRUE)) {
    if (error) {
      *error = Tr("Cannot keep the file ", "Die Datei kann nicht aufbewahrt werden: ");
      *error += PathToUtf8(original) + " " + OsErrorText("CreateHardLinkW", linkErr);
      if (linkErr != ERROR_ALREADY_EXISTS && linkErr != ERROR_FILE_EXISTS) {
        *error += " " + OsErrorText("CopyFileW", GetLastError());
      }
    }
    return false;
  }
  return true;
}

FileRead ReadFileReportingError(const std::filesystem::path& path) {
  FileRead result;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  std::string bytes;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      result.error = static_cast<int>(GetLastError());
      CloseHandle(file);
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), n);
  }
  CloseHandle(file);
  result.bytes = std::move(bytes);
  return result;
}

bool IsNoSuchFileError(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  return ReadFileReportingError(path).bytes;
}

}  // namespace platform
