// Writers' turns: one writer of a file at a time, other files and other operations unhindered, and
// nothing left behind once the last writer is gone.
#include "platform/file_writer_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(FileWriterLock, SecondWriterGivesUpWithoutProgressAndLeavesNoTicket) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  int16_t error = -1;
  FileHandle first = FileWriterLock(file, 0, &error);
  ASSERT_NE(first, kNoFile);
  EXPECT_EQ(error, kErrNone);
  // Another writer of the same file, under another spelling of its name, waits and gives up.
  EXPECT_EQ(FileWriterLock(folder + "a.ini", 30, &error), kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  // Writers of another file in the same folder take turns of their own.
  FileHandle other = FileWriterLock(folder + "B.INI", 0, &error);
  EXPECT_NE(other, kNoFile);
  FileWriterUnlock(other);
  FileWriterUnlock(first);
  // The writer that gave up holds no place in the queue.
  FileHandle second = FileWriterLock(file, 0, &error);
  EXPECT_NE(second, kNoFile);
  FileWriterUnlock(second);
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

TEST(FileWriterLock, OtherFileOperationsGoOnAndTheTurnOutlivesTheReplace) {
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
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

TEST(FileWriterLock, MissingFolderIsNoTurnToWaitFor) {
  // The writer then goes on without a turn and fails on its own.
  int16_t error = kErrNone;
  EXPECT_EQ(FileWriterLock(MakeScratchFolder() + "missing\\A.INI", 60000, &error), kNoFile);
  EXPECT_EQ(error, kErrPathNotFound);
  FileWriterUnlock(kNoFile);
}

TEST(FileReplaceObstacle, TellsWhatWaitingCanMend) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kNone);  // missing
  WriteWholeFile(file, "x");
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kNone);
  FileHandle held =
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  ASSERT_NE(held, kNoFile);
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kHeldOpen);
  FileClose(held);
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kRefused);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(FileReplaceObstacle(folder), FileObstacle::kRefused);  // a folder
}

}  // namespace
