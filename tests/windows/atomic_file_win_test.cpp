// SPDX-License-Identifier: GPL-3.0-or-later
// The atomic replace on Windows: whole files and the streaming writer, UTF-16 names, what a
// killed save left behind, and failures that leave the target as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"
#include "text/utf.hpp"

namespace {

std::vector<std::wstring> Names(const std::filesystem::path& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((dir / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended: one started and waited for.
DWORD EndedProcessId() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t command[] = L"cmd.exe /c exit 0";
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return 0;
  }
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // the last handle: the id is free from here on
  return pi.dwProcessId;
}

TEST(WinAtomicFile, ReplacesWholeFilesUnderUtf16Names) {
  TempDir dir;
  const std::string name =
      "Strukturen-gr\xC3\xB6\xC3\x9F"
      "e-\xE2\x82\xAC.json";  // größe-€
  const std::filesystem::path path = dir.path() / PathFromUtf8(name);
  ASSERT_TRUE(platform::WriteFileAtomically(path, std::string_view("first")));
  ASSERT_TRUE(platform::WriteFileAtomically(path, std::string_view("second, longer")));
  EXPECT_EQ(platform::ReadWholeFile(path).value_or(""), "second, longer");
  // One file, named in UTF-16 as given; no temporary file left.
  EXPECT_EQ(Names(dir.path()),
            std::vector<std::wstring>{L"Strukturen-gr\u00f6\u00dfe-\u20ac.json"});
  EXPECT_EQ(PathToUtf8(path.filename()), name);
}

TEST(WinAtomicFile, StreamingWriterCommitsOrLeavesTheTargetAlone) {
  TempDir dir;
  const std::filesystem::path path = dir / "trace.pcap";
  ASSERT_TRUE(platform::WriteFileAtomically(path, std::string_view("old")));
  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Append(std::string_view("half")));
    EXPECT_EQ(Names(dir.path()).size(), 2u);  // the temporary file beside the target
  }                                           // destroyed without Commit
  EXPECT_EQ(platform::ReadWholeFile(path).value_or(""), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::wstring>{L"trace.pcap"});

  platform::AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(path));
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string chunk(1000 + i, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(writer.Append(chunk));
    expected += chunk;
  }
  std::string error;
  ASSERT_TRUE(writer.Commit(&error)) << error;
  EXPECT_EQ(platform::ReadWholeFile(path).value_or(""), expected);
  EXPECT_EQ(Names(dir.path()), std::vector<std::wstring>{L"trace.pcap"});
}

TEST(WinAtomicFile, OpeningRemovesOnlyTheTemporaryFilesOfEndedProcesses) {
  TempDir dir;
  const DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  const std::filesystem::path path = dir / "settings.json";
  const std::wstring stale = L"settings.json.tmp-" + std::to_wstring(ended) + L"-3";
  const std::wstring ours = L"settings.json.tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-99";
  const std::wstring other = L"other.json.tmp-" + std::to_wstring(ended) + L"-1";
  for (const std::wstring& n : {stale, ours, other}) {
    ASSERT_TRUE(platform::WriteFileAtomically(dir.path() / n, std::string_view("x")));
  }
  ASSERT_TRUE(platform::WriteFileAtomically(path, std::string_view("{}")));
  const std::vector<std::wstring> names = Names(dir.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), ours), 1);   // a running process: kept
  EXPECT_EQ(std::count(names.begin(), names.end(), other), 1);  // another file's: not ours
}

TEST(WinAtomicFile, FailuresNameTheCallAndTheWindowsError) {
  English english;
  TempDir dir;
  // The target is a folder: the rename is refused and the folder stays.
  const std::filesystem::path folder = dir / "taken";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::string error;
  EXPECT_FALSE(platform::WriteFileAtomically(folder, std::string_view("x"), &error));
  EXPECT_NE(error.find("Cannot write the file "), std::string::npos) << error;
  EXPECT_NE(error.find("(MoveFileExW: 5 (access denied))"), std::string::npos) << error;
  EXPECT_EQ(Names(dir.path()), std::vector<std::wstring>{L"taken"});

  // A folder on the way that does not exist: the temporary file cannot be made.
  error.clear();
  EXPECT_FALSE(
      platform::WriteFileAtomically(dir / "missing" / "file.json", std::string_view("x"), &error));
  EXPECT_NE(error.find("(CreateFileW: 3 (path not found))"), std::string::npos) << error;

  const platform::FileRead missingFile = platform::ReadFileReportingError(dir / "none.json");
  EXPECT_FALSE(missingFile.bytes);
  EXPECT_TRUE(platform::IsNoSuchFileError(missingFile.error)) << missingFile.error;
  const platform::FileRead missingFolder =
      platform::ReadFileReportingError(dir / "none" / "x.json");
  EXPECT_TRUE(platform::IsNoSuchFileError(missingFolder.error)) << missingFolder.error;
}

TEST(WinAtomicFile, KeepsACopyByHardLink) {
  TempDir dir;
  const std::filesystem::path original = dir / "modbus_structures.json";
  ASSERT_TRUE(platform::WriteFileAtomically(original, std::string_view("[1,2]")));
  std::string error;
  ASSERT_TRUE(platform::LinkOrCopyFile(original, dir / "kept.json", &error)) << error;
  EXPECT_EQ(platform::ReadWholeFile(dir / "kept.json").value_or(""), "[1,2]");
  // Replacing the original leaves the kept one as it was.
  ASSERT_TRUE(platform::WriteFileAtomically(original, std::string_view("[3]")));
  EXPECT_EQ(platform::ReadWholeFile(dir / "kept.json").value_or(""), "[1,2]");
  EXPECT_FALSE(platform::LinkOrCopyFile(original, dir / "kept.json", &error));
}

}  // namespace
