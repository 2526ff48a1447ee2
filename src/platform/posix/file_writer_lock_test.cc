// Writers' turns on POSIX: a lock file taken away under a waiting writer, and one open to others.
#include "platform/file_writer_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "platform/system_seam_for_tests.h"
#include "support/test_support.h"

namespace {

int g_removals_left = 0;  // lock files the probe still removes
int g_checks = 0;         // times a waiting writer came to check its lock file's name

void RemoveLockFile(const std::string& lock_path) {
  ++g_checks;
  if (g_removals_left == 0) return;
  --g_removals_left;
  ASSERT_EQ(unlink(lock_path.c_str()), 0) << lock_path;
}

// Each removal sends the writer to queue again at a new lock file; a stranger who removes it every
// time costs the writer its place in the queue after 8 of them, not a wait without end: it then
// takes its turn through the second part alone.
TEST(PosixFileWriterLock, ALockFileTakenAwayWhileWaitingIsQueuedAgainABoundedNumberOfTimes) {
  const struct {
    const char* name;
    int removals;
    bool second_only;
    int checks;
  } cases[] = {
      {"removed 3 times", 3, false, 4},
      {"removed 8 times", 8, false, 9},
      {"removed every time", 1000, true, 9},
  };
  ScopedSeam seam({.turn_waited = RemoveLockFile});
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    g_removals_left = c.removals;
    g_checks = 0;
    OwnedTurn turn;
    FileWriterRoute route;
    EXPECT_EQ(FileWriterLock(folder + "A.INI", 1000, turn.put(), &route), kErrNone) << c.name;
    EXPECT_TRUE(turn) << c.name;
    EXPECT_EQ(route.second_only, c.second_only) << c.name;
    EXPECT_EQ(route.lock_error, c.second_only ? kErrPathAccess : kErrNone) << c.name;
    EXPECT_EQ(g_checks, c.checks) << c.name;
    turn.reset();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.name;
  }
}

// Anyone who may open the lock file may lock its bytes for ever, so it is made for its owner alone;
// one that others may open (left by an earlier version, 0644) is replaced even while another
// process holds it open with a read lock on every byte and a flock.
TEST(PosixFileWriterLock, ALockFileOpenToOthersIsReplacedWhateverItsHoldersKeep) {
  std::string folder = MakeScratchFolder();
  std::string lock = folder + "A.INI.lck";
  WriteWholeFile(lock, std::string(16, '\0'));
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  int stranger = open(lock.c_str(), O_RDONLY);
  ASSERT_GE(stranger, 0);
  struct flock all = {};
  all.l_type = F_RDLCK;
  all.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(stranger, F_OFD_SETLK, &all), 0);
  ASSERT_EQ(flock(stranger, LOCK_SH | LOCK_NB), 0);
  struct stat planted;
  ASSERT_EQ(fstat(stranger, &planted), 0);

  OwnedTurn turn, none;
  FileWriterRoute route;
  ASSERT_EQ(FileWriterLock(folder + "A.INI", 3600000, turn.put(), &route), kErrNone);
  EXPECT_FALSE(route.second_only);
  struct stat now;
  ASSERT_EQ(stat(lock.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, planted.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0600u);
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, none.put()), kErrAccessDenied);
  turn.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  close(stranger);
}

}  // namespace
