// The check of a work file before it is handed on, run against whichever back end is built
// (natively, and under Wine for Windows).
#include "platform/work_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/error_numbers.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Writes `bytes` as the job writes a work file of its own; the identity of the file written.
FileIdentity WriteOwnFile(const std::string& path, const std::string& bytes) {
  OwnedFile file;
  EXPECT_EQ(FileOpen(path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive,
                     file.put()),
            kErrNone);
  EXPECT_EQ(FileWrite(file.get(), bytes), kErrNone);
  return FileIdentityOf(file.get());
}

WorkFileFault Check(const std::string& path, FileIdentity* found = nullptr) {
  OwnedFile file;
  FileIdentity identity;
  WorkFileFault fault = WorkFileOpen(path, file.put(), &identity);
  EXPECT_EQ(static_cast<bool>(file), fault == WorkFileFault::kNone) << path;
  if (found) *found = identity;
  return fault;
}

TEST(WorkFile, TheFileWrittenIsKnownByItsIdentityNotByItsName) {
  std::string path = MakeScratchFolder() + "LIST.TMP";
  FileIdentity written = WriteOwnFile(path, "a\r\n");
  ASSERT_TRUE(written.known);
  OwnedFile file;
  FileIdentity found;
  ASSERT_EQ(WorkFileOpen(path, file.put(), &found), WorkFileFault::kNone);
  EXPECT_TRUE(SameFile(found, written));
  std::string content;
  EXPECT_EQ(FileReadAll(file.get(), &content), kErrNone);
  EXPECT_EQ(content, "a\r\n");
  file.reset();

  // Another file put at the name, with the very same bytes, is not the file written.
  fs::rename(path, path + ".old");
  WriteOwnFile(path, "a\r\n");
  ASSERT_EQ(Check(path, &found), WorkFileFault::kNone);
  EXPECT_FALSE(SameFile(found, written));
}

TEST(WorkFile, WhatIsNoPlainFileOfTheUsersIsRefused) {
  std::string folder = MakeScratchFolder();
  WriteOwnFile(folder + "twice", "x");
  std::error_code error;
  fs::create_hard_link(folder + "twice", folder + "other", error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directory(folder + "folder");
  const struct {
    const char* name;
    WorkFileFault fault;
  } cases[] = {
      {"missing", WorkFileFault::kMissing},
      {"folder", WorkFileFault::kNotRegular},
      {"twice", WorkFileFault::kSeveralNames},
      {"other", WorkFileFault::kSeveralNames},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(folder + c.name), c.fault) << c.name;
}

#ifndef _WIN32
TEST(WorkFile, PosixLinksOthersFilesAndWhatOthersMayWriteAreRefused) {
  std::string folder = MakeScratchFolder();
  WriteOwnFile(folder + "own", "x");
  fs::create_symlink(folder + "own", folder + "link");
  WriteOwnFile(folder + "shared", "x");
  ASSERT_EQ(chmod((folder + "shared").c_str(), 0620), 0);
  EXPECT_EQ(Check(folder + "own"), WorkFileFault::kNone);
  EXPECT_EQ(Check(folder + "link"), WorkFileFault::kNotRegular);
  EXPECT_EQ(Check(folder + "shared"), WorkFileFault::kOthersCanWrite);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((folder + "own").c_str(), 65534, 65534), 0);
    EXPECT_EQ(Check(folder + "own"), WorkFileFault::kNotOwn);
  }
}

TEST(WorkFile, PosixTheWayToTheFolderIsJudgedLinksIncluded) {
  std::string folder = MakeScratchFolder();
  std::string at;
  EXPECT_EQ(WorkFolderCheck(folder + "LIST.TMP", &at), FolderFault::kNone);
  const struct {
    mode_t mode;
    FolderFault fault;
  } cases[] = {
      {0777, FolderFault::kOthersCanWrite},
      {01777, FolderFault::kNone},
      {0755, FolderFault::kNone},
  };
  std::string shared = folder + "shared";
  fs::create_directory(shared);
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
    // A folder below one that others may change is no safer than that one.
    fs::create_directories(shared + "/inner");
    EXPECT_EQ(WorkFolderCheck(shared + "/inner/LIST.TMP", &at), c.fault) << std::oct << c.mode;
    if (c.fault != FolderFault::kNone) {
      EXPECT_EQ(at, shared);
    }
  }
  // The job's own folder is no sticky shared one: others could still add names to it.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(WorkFolderCheck(shared + "/LIST.TMP", &at), FolderFault::kOthersCanWrite);
  // A link is followed only where nobody else may change it; the sticky bit does not help.
  fs::create_directory_symlink(folder + "own", shared + "/to-own");
  fs::create_directory_symlink(folder + "own", folder + "to-own");
  fs::create_directory(folder + "own");
  EXPECT_EQ(FolderWayCheck(shared + "/to-own", true, &at), FolderFault::kLinkInOpenFolder);
  EXPECT_EQ(at, shared + "/to-own");
  std::string reached;
  EXPECT_EQ(FolderWayCheck(folder + "to-own", true, &at, &reached), FolderFault::kNone);
  EXPECT_EQ(reached + "/", fs::canonical(folder + "own").string() + "/");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    EXPECT_EQ(WorkFolderCheck(shared + "/LIST.TMP", &at), FolderFault::kNotOwn);
  }
}
#endif

}  // namespace
