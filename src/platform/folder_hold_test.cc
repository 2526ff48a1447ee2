// One run per temporary folder: a second hold waits within its bound, the first one let go serves
// the next, and the folder ends as it was.
#include "platform/folder_hold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

void CountWait(void* count) { ++*static_cast<int*>(count); }

TEST(FolderHold, SecondHoldWaitsWithinItsBoundAndLeavesTheFolderAsItWas) {
  const std::string folder = MakeScratchFolder();
  FileHandle first = kNoFile, second = kNoFile;
  ASSERT_EQ(FolderHoldTake(folder, 0, &first), kErrNone);
  EXPECT_NE(first, kNoFile);
  // Another run, under another spelling of the folder, waits its bound and says it waited once.
  int waits = 0;
  std::string other_spelling = folder.substr(0, folder.size() - 1);
  EXPECT_EQ(FolderHoldTake(other_spelling, 60, &second, CountWait, &waits), kErrAccessDenied);
  EXPECT_EQ(second, kNoFile);
  EXPECT_EQ(waits, 1);
  FolderHoldRelease(folder, first);
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{});
  // Let go, it serves the next run at once.
  waits = 0;
  ASSERT_EQ(FolderHoldTake(other_spelling, 0, &second, CountWait, &waits), kErrNone);
  EXPECT_EQ(waits, 0);
  FolderHoldRelease(other_spelling, second);
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{});
}

TEST(FolderHold, WhatStandsAtTheLockFilesName) {
  const std::string folder = MakeScratchFolder();
  // A file of junk goes as a name.
  WriteWholeFile(FolderHoldPath(folder), "brossa");
  FileHandle held = kNoFile;
  ASSERT_EQ(FolderHoldTake(folder, 0, &held), kErrNone);
  FolderHoldRelease(folder, held);
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{});
  // A folder there cannot go: no hold, and the folder stays.
  ASSERT_TRUE(std::filesystem::create_directory(FolderHoldPath(folder)));
  EXPECT_NE(FolderHoldTake(folder, 0, &held), kErrNone);
  EXPECT_EQ(held, kNoFile);
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{kFolderHoldName});
  std::filesystem::remove(FolderHoldPath(folder));
  // A missing folder cannot be held.
  EXPECT_NE(FolderHoldTake(folder + "falta/", 0, &held), kErrNone);
  EXPECT_EQ(held, kNoFile);
}

}  // namespace
