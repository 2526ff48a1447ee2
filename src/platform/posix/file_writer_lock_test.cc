// The writer lock: writers take turns, and nothing else notices the lock.
#include <gtest/gtest.h>

#include "common/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

TEST(FileWriterLock, SecondWriterWaitsItsTimeThenIsRefused) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  int16_t error = -1;
  FileHandle first = FileWriterLock(file, 0, &error);
  ASSERT_NE(first, kNoFile);
  EXPECT_EQ(error, kErrNone);
  // Another writer of the same file, or of the same folder, waits and is then refused.
  EXPECT_EQ(FileWriterLock(file, 30, &error), kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileWriterLock(folder + "B.INI", 0, &error), kNoFile);
  FileWriterUnlock(first);
  FileHandle second = FileWriterLock(file, 0, &error);
  EXPECT_NE(second, kNoFile);
  FileWriterUnlock(second);
}

TEST(FileWriterLock, OtherFileOperationsGoOnAndTheLockOutlivesTheReplace) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  WriteWholeFile(file, "old");
  WriteWholeFile(folder + "new.tmp", "new");
  FileHandle turn = FileWriterLock(file, 0);
  ASSERT_NE(turn, kNoFile);

  FileHandle open =
      FileOpen(file, FileAccess::kReadWrite, FileCreate::kOpenExisting, FileShare::kExclusive);
  EXPECT_NE(open, kNoFile);
  FileClose(open);
  EXPECT_EQ(FileReplace(folder + "new.tmp", file), kErrNone);
  EXPECT_EQ(ReadWholeFile(file), "new");
  int16_t error = kErrNone;
  EXPECT_EQ(FileWriterLock(file, 0, &error), kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileDelete(file), kErrNone);
  FileWriterUnlock(turn);
}

TEST(FileWriterLock, MissingFolderIsNoTurnToWaitFor) {
  // The writer then goes on unlocked and fails on its own.
  int16_t error = kErrNone;
  EXPECT_EQ(FileWriterLock(MakeScratchFolder() + "missing/A.INI", 1000, &error), kNoFile);
  EXPECT_EQ(error, kErrPathNotFound);
  FileWriterUnlock(kNoFile);
}

}  // namespace
