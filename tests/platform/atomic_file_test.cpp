// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Checks how files are replaced on disk: through symlinks, with which mode, beside temporary files
// of other processes, in streamed pieces and by hard link. The tests work in fresh temporary
// folders, prepare the old files with plain streams, call the platform code and then compare
// content, modes and folder listings. The listings matter as much as the content, because a
// leftover temporary file shows only there. Umask, file size limit and signal handling belong to
// the whole process, so tests that change them put them back after the writes.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The iterator's order is unspecified, so the names are sorted before a caller compares them with
// a sorted list.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, FollowsSymlinksToTheirTargetAndKeepsTheLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link name -> what it points to
    const char* target;                                      // the file that must change
    bool targetExists;
  } cases[] = {
      {"relative link into another folder", {{"f", "store/real"}}, "store/real", true},
      {"chain of two links", {{"f", "g"}, {"g", "store/real"}}, "store/real", true},
      {"dangling link: its target is created", {{"f", "store/new"}}, "store/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "store");
    if (c.targetExists) WriteAll(dir / c.target, "old");
    // A relative target resolves from the link's own folder, so "store/real" behind f means
    // dir/store/real, whatever the working directory is.
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir / link);
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "f", "new", &error, false)) << error;
    EXPECT_EQ(ReadAll(dir / c.target), "new");
    // is_symlink looks at the entry itself. A rename onto f instead of its target would leave a
    // regular file here, even with the right content.
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    // Nothing left behind, neither beside the link nor beside the target.
    EXPECT_EQ(FileNames(dir / "store"), std::vector<std::string>{fs::path(c.target).filename()});
  }
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  EXPECT_FALSE(platform::WriteFileAtomically(dir / "a", "x", nullptr, false))
      << "a loop of links is an error, not a file put in the link's place";
  EXPECT_TRUE(fs::is_symlink(dir / "a"));
}

TEST(AtomicFile, PrivateModeIsAlwaysSetOthersKeepTheOldFilesMode) {
  // A request for 0600 wins in both directions: 0644 is narrowed and 0400 widened to it. A request
  // for 0666 gives way to the mode of the old file.
  struct Case {
    const char* name;
    mode_t oldMode;  // 0: no old file
    mode_t requested;
    mode_t expected;
  } cases[] = {
      {"new private file", 0, 0600, 0600},
      {"private over 0644", 0644, 0600, 0600},
      {"private over 0666", 0666, 0600, 0600},
      {"private over 0400", 0400, 0600, 0600},
      {"ordinary over 0640 keeps 0640", 0640, 0666, 0640},
      {"ordinary over 0600 keeps 0600", 0600, 0666, 0600},
  };
  // With 022 a new file asked for with 0666 would end at 0644, so 0640 and 0600 in the last two
  // cases can only come from the old file.
  const mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "key";
    if (c.oldMode != 0) {
      WriteAll(path, "old");
      // chmod ignores the umask, so 0666 really is the old mode here; creating the file with that
      // mode would give 0644.
      ASSERT_EQ(::chmod(path.c_str(), c.oldMode), 0);
    }
    ASSERT_TRUE(platform::WriteFileAtomically(path, "k", nullptr, false, c.requested));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  ::umask(mask);
}

// The child leaves through _exit, so it neither runs the test program's exit handlers nor flushes
// buffers copied from the parent. With stayAlive it sleeps until a signal ends it; the caller has
// to kill and reap it.
pid_t StartChild(bool stayAlive) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stayAlive) ::pause();
    ::_exit(0);
  }
  return pid;
}

TEST(AtomicFile, RemovesTemporaryFilesOfDeadProcessesOnly) {
  TempDir dir;
  const fs::path path = dir / "settings.ini";
  WriteAll(path, "old");
  const pid_t dead = StartChild(false);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);  // reaped: the pid is no running process now
  const pid_t alive = StartChild(true);
  ASSERT_GT(alive, 0);

  const std::string deadTemp = "settings.ini.tmp-" + std::to_string(dead) + "-7";
  const std::vector<std::string> kept = {
      "settings.ini.tmp-" + std::to_string(alive) + "-0",        // a save in another process
      "settings.ini.tmp-" + std::to_string(::getpid()) + "-99",  // one of ours in flight
      "settings.ini.tmp-notapid-1",                              // not a name we make
      "other.ini.tmp-" + std::to_string(dead) + "-1",            // another file's, saved on its own
  };
  WriteAll(dir / deadTemp, "half");
  for (const auto& name : kept) WriteAll(dir / name, "half");

  // Kept in a variable because a failing ASSERT returns at once, which would leave the paused
  // child running.
  const bool saved = platform::WriteFileAtomically(path, "new", nullptr, false);
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  ASSERT_TRUE(saved);
  // deadTemp is missing from this list on purpose: it is the one file the save must remove.
  std::vector<std::string> expected = kept;
  expected.push_back("settings.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileNames(dir.path()), expected);
  EXPECT_EQ(ReadAll(path), "new");
}

TEST(AtomicFile, StreamingWriterCommitsOrLeavesTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "capture.pcap";
  WriteAll(path, "old");
  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Append(std::string_view("first ")));
    EXPECT_EQ(ReadAll(path), "old") << "nothing shows before the commit";
    EXPECT_EQ(FileNames(dir.path()).size(), 2u) << "the temporary file beside the target";
    ASSERT_TRUE(writer.Append(std::string_view("second")));
    std::string error;
    ASSERT_TRUE(writer.Commit(&error)) << error;
  }
  EXPECT_EQ(ReadAll(path), "first second");
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"capture.pcap"});

  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Append(std::string_view("abandoned")));
  }  // destroyed without a commit
  EXPECT_EQ(ReadAll(path), "first second");
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"capture.pcap"});

  // A write that fails part-way (a full disk) fails the commit; the old file stays whole.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // the write returns an error instead.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  bool appended = true;
  bool committed = true;
  std::string error;
  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    rlimit small = old;
    // Only the soft limit drops; with the hard limit untouched, the old value can be set again
    // without privileges.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string block(3000, 'x');
    // Three blocks make 9000 bytes, and the second already crosses 4096 at 6000. Append stands
    // left of && so that it still runs after a failure, while appended stays false once it is
    // false.
    for (int i = 0; i < 3; ++i) appended = writer.Append(std::string_view(block)) && appended;
    committed = writer.Commit(&error);
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(appended);
  EXPECT_FALSE(committed);
  EXPECT_NE(error.find("write"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(path), "first second");
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"capture.pcap"});
}

TEST(AtomicFile, LinkOrCopyKeepsTheOriginalAndRefusesAnExistingName) {
  TempDir dir;
  WriteAll(dir / "orig", "content");
  // Linking needs no read permission on the file, but copying its bytes would.
  ASSERT_EQ(::chmod((dir / "orig").c_str(), 0000), 0);
  std::string error;
  ASSERT_TRUE(platform::LinkOrCopyFile(dir / "orig", dir / "kept", &error)) << error;
  // equivalent compares device and inode, so a copy with the same content would not pass.
  EXPECT_TRUE(fs::equivalent(dir / "orig", dir / "kept")) << "a hard link, needing no read access";
  // The existing name is refused even though it already is the same file as the source.
  EXPECT_FALSE(platform::LinkOrCopyFile(dir / "orig", dir / "kept", &error));
  EXPECT_FALSE(platform::LinkOrCopyFile(dir / "missing", dir / "other", &error));
  EXPECT_FALSE(fs::exists(dir / "other"));
  ::chmod((dir / "orig").c_str(), 0600);
}

}  // namespace
