// Writers' turns: one writer of a file at a time, other files and other operations unhindered, and
// nothing left behind once the last writer is gone.
#include "platform/file_writer_lock.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"
#include "platform/system_seam_for_tests.h"
#include "support/test_support.h"

namespace {

// While not 0, every byte lock of a lock file fails with this system's code (an errno on POSIX, a
// Win32 error on Windows), as on a file system without byte locks, in the tests that install
// FailingByteLock.
int32_t g_byte_lock_failure = 0;
#ifdef _WIN32
constexpr int32_t kNoLocks = ERROR_NOT_SUPPORTED;
#else
constexpr int32_t kNoLocks = ENOLCK;
#endif

Error FailingByteLock(FileHandle file, uint64_t offset) {
  return g_byte_lock_failure != 0 ? PathAccessError(g_byte_lock_failure)
                                  : LockFileByte(file, offset);
}

TEST(FileWriterLock, SecondWriterGivesUpWithoutProgressAndLeavesNoTicket) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  OwnedTurn first, none, other, second;
  ASSERT_EQ(FileWriterLock(file, 0, first.put()), kErrNone);
  ASSERT_TRUE(first);
  // Another writer of the same file, under another spelling of its name, waits and gives up.
  EXPECT_EQ(FileWriterLock(folder + "a.ini", 30, none.put()), kErrAccessDenied);
  EXPECT_FALSE(none);
  // Writers of another file in the same folder take turns of their own.
  EXPECT_EQ(FileWriterLock(folder + "B.INI", 0, other.put()), kErrNone);
  EXPECT_TRUE(other);
  other.reset();
  first.reset();
  // The writer that gave up holds no place in the queue.
  EXPECT_EQ(FileWriterLock(file, 0, second.put()), kErrNone);
  second.reset();
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{});
}

TEST(FileWriterLock, OtherFileOperationsGoOnAndTheTurnOutlivesTheReplace) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  WriteWholeFile(file, "old");
  WriteWholeFile(folder + "new.tmp", "new");
  OwnedTurn turn, none;
  ASSERT_EQ(FileWriterLock(file, 0, turn.put()), kErrNone);

  OwnedFile open;
  EXPECT_EQ(FileOpen(file, FileAccess::kReadWrite, FileCreate::kOpenExisting, FileShare::kExclusive,
                     open.put()),
            kErrNone);
  open.reset();
  EXPECT_EQ(FileReplace(folder + "new.tmp", file), kErrNone);
  EXPECT_EQ(ReadWholeFile(file), "new");
  EXPECT_EQ(FileWriterLock(file, 0, none.put()), kErrAccessDenied);
  EXPECT_EQ(FileDelete(file), kErrNone);
  turn.reset();
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{});
}

TEST(FileWriterLock, MissingFolderIsNoTurnToWaitFor) {
  // No turn, and nothing waited for: the write fails (76).
  FileHandle turn = 0;
  FileWriterRoute route;
  EXPECT_EQ(FileWriterLock(MakeScratchFolder() + "missing\\A.INI", 60000, &turn, &route),
            kErrPathNotFound);
  EXPECT_EQ(turn, kNoFile);
  EXPECT_FALSE(route.second_only);
  FileWriterUnlock(kNoFile);
}

TEST(FileWriterLock, WhatStandsAtTheLockFilesNameIsReplacedAndTurnsStillExclude) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    void (*plant)(const std::string& lock, const std::string& outside);
  } cases[] = {
      {"a counter that makes no sense",
       [](const std::string& lock, const std::string&) {
         WriteWholeFile(lock, std::string(16, '\xff'));
       }},
      {"a counter cut short",
       [](const std::string& lock, const std::string&) { WriteWholeFile(lock, "12345"); }},
      {"junk longer than a counter",
       [](const std::string& lock, const std::string&) {
         WriteWholeFile(lock, std::string(40, '\x7f'));
       }},
      {"a read-only file",
       [](const std::string& lock, const std::string&) {
         WriteWholeFile(lock, std::string(16, '\0'));
         fs::permissions(lock,
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       }},
      {"another name of an outside file",
       [](const std::string& lock, const std::string& outside) {
         fs::create_hard_link(outside, lock);
       }},
  };
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    std::string outside = MakeScratchFolder() + "keep.ini";
    WriteWholeFile(outside, "[Menu]\r\nTitol=x\r\n");
    c.plant(folder + "A.INI.lck", outside);
    OwnedTurn first, none, second;
    ASSERT_EQ(FileWriterLock(folder + "A.INI", 0, first.put()), kErrNone) << c.what;
    // The writer that gave up took nothing away from the one that holds the turn.
    EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, none.put()), kErrAccessDenied) << c.what;
    EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, none.put()), kErrAccessDenied) << c.what;
    first.reset();
    EXPECT_EQ(FileWriterLock(folder + "A.INI", 0, second.put()), kErrNone) << c.what;
    second.reset();
    EXPECT_EQ(ReadWholeFile(outside), "[Menu]\r\nTitol=x\r\n") << c.what;
    EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{}) << c.what;
  }
}

// Where the lock file cannot serve, the turn is had at once through the second part alone, and
// the turns still exclude each other; nothing planted is changed, and no lock file is left.
TEST(FileWriterLock, WhereTheLockFileCannotServeTheSecondPartAloneGivesTurnsAtOnce) {
#ifdef _WIN32
  const int32_t kFolder = ERROR_DIRECTORY;
  const int32_t codes[] = {ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION};
#else
  const int32_t kFolder = EISDIR;
  const int32_t codes[] = {ENOLCK, EINVAL};
#endif
  const struct {
    const char* what;
    bool folder;       // a folder stands at the lock file's name
    int32_t failure;   // every byte lock fails with this code (a file system without them)
    int32_t expected;  // the system's code told for the lock file
  } cases[] = {
      {"a folder at the name", true, 0, kFolder},
      {"no byte locks", false, codes[0], codes[0]},
      {"no byte locks, another code", false, codes[1], codes[1]},
  };
  ScopedSeam seam({.lock_file_byte = FailingByteLock});
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    std::string file = folder + "A.INI";
    if (c.folder) {
      std::filesystem::create_directory(folder + "A.INI.lck");
      WriteWholeFile(folder + "A.INI.lck/x", "x");
    }
    g_byte_lock_failure = c.failure;
    OwnedTurn first, none, second;
    FileWriterRoute route;
    // A bound of an hour: the lock file is not waited for.
    EXPECT_EQ(FileWriterLock(file, 3600000, first.put(), &route), kErrNone) << c.what;
    EXPECT_TRUE(first) << c.what;
    EXPECT_TRUE(route.second_only) << c.what;
    EXPECT_EQ(route.lock_error, kErrPathAccess) << c.what;
    EXPECT_EQ(route.lock_error.system, c.expected) << c.what;
    EXPECT_EQ(FileWriterLock(file, 30, none.put()), kErrAccessDenied) << c.what;
    EXPECT_FALSE(none) << c.what;
    first.reset();
    EXPECT_EQ(FileWriterLock(file, 0, second.put()), kErrNone) << c.what;
    second.reset();
    g_byte_lock_failure = 0;
    EXPECT_EQ(NamesInFolder(folder),
              c.folder ? std::vector<std::string>{"A.INI.lck"} : std::vector<std::string>{})
        << c.what;
    if (c.folder) {
      EXPECT_EQ(ReadWholeFile(folder + "A.INI.lck/x"), "x");
    }
  }
}

// A writer whose lock file serves and one whose lock file fails for a moment exclude each other,
// whichever came first: the later one waits the bound for the part the first holds, then has no
// turn (70).
TEST(FileWriterLock, TurnsAtTheLockFileAndTurnsWithoutItExcludeEachOther) {
  ScopedSeam seam({.lock_file_byte = FailingByteLock});
  for (bool lock_file_first : {true, false}) {
    std::string file = MakeScratchFolder() + "A.INI";
    OwnedTurn first, none, later;
    g_byte_lock_failure = lock_file_first ? 0 : kNoLocks;
    FileWriterRoute route;
    ASSERT_EQ(FileWriterLock(file, 0, first.put(), &route), kErrNone);
    EXPECT_EQ(route.second_only, !lock_file_first);
    g_byte_lock_failure = lock_file_first ? kNoLocks : 0;
    FileWriterRoute waited;
    EXPECT_EQ(FileWriterLock(file, 30, none.put(), &waited), kErrAccessDenied);
    EXPECT_FALSE(none);
    EXPECT_EQ(waited.held, TurnPart::kSecond);
    first.reset();
    EXPECT_EQ(FileWriterLock(file, 0, later.put(), &route), kErrNone) << lock_file_first;
    EXPECT_EQ(route.second_only, lock_file_first);
    g_byte_lock_failure = 0;
  }
}

// Whoever may open the second part may keep it. That costs a writer its bound, then its turn
// (70), whether its lock file serves or not; it never writes without it. Where the system tells,
// the holder is named.
TEST(FileWriterLock, ASecondPartKeptByAStrangerCostsTheBoundAndTheTurn) {
  ScopedSeam seam({.lock_file_byte = FailingByteLock});
  for (bool lock_file_serves : {true, false}) {
    std::string file = MakeScratchFolder() + "A.INI";
    FileHandle stranger = kNoFile;
    ASSERT_EQ(SecondTurnOpen(file, &stranger), kErrNone);
    ASSERT_EQ(SecondTurnTake(stranger, true), kErrNone);
    g_byte_lock_failure = lock_file_serves ? 0 : kNoLocks;
    OwnedTurn turn;
    FileWriterRoute route;
    EXPECT_EQ(FileWriterLock(file, 30, turn.put(), &route), kErrAccessDenied) << lock_file_serves;
    EXPECT_FALSE(turn);
    EXPECT_EQ(route.held, TurnPart::kSecond);
    EXPECT_EQ(route.second_error, kErrAccessDenied);
    EXPECT_EQ(route.lock_error == kErrNone, lock_file_serves);
    // This process holds it itself: the system names nobody else.
    EXPECT_EQ(route.holder, "");
    SecondTurnClose(stranger);
    EXPECT_EQ(FileWriterLock(file, 30, turn.put(), &route), kErrNone);
    EXPECT_EQ(route.second_only, !lock_file_serves);
    g_byte_lock_failure = 0;
  }
}

TEST(FileWriterLock, AHeldCounterIsWaitedForOnlyUpToTheBound) {
  // Anyone who may open the lock file may lock its counter's byte and keep it.
  std::string folder = MakeScratchFolder();
  OwnedFile other;
  ASSERT_EQ(LockFileOpen(folder + "A.INI.lck", other.put()), kErrNone);
  ASSERT_EQ(LockFileByte(other.get(), uint64_t{1} << 62), kErrNone);
  OwnedTurn turn;
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, turn.put()), kErrAccessDenied);
  EXPECT_FALSE(turn);
  UnlockFileByte(other.get(), uint64_t{1} << 62);
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, turn.put()), kErrNone);
}

TEST(FileReplaceObstacle, TellsWhatWaitingCanMend) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "A.INI";
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kNone);  // missing
  WriteWholeFile(file, "x");
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kNone);
  OwnedFile held;
  ASSERT_EQ(
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, held.put()),
      kErrNone);
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kHeldOpen);
  held.reset();
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(FileReplaceObstacle(file), FileObstacle::kRefused);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(FileReplaceObstacle(folder), FileObstacle::kRefused);  // a folder
}

}  // namespace
