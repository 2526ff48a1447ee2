// Writers' turns on POSIX: a lock file taken away under a waiting writer.
#include "platform/file_writer_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/error_numbers.h"
#include "platform/system_error.h"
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
// time costs the writer its turn after 8 of them, not a wait without end.
TEST(PosixFileWriterLock, ALockFileTakenAwayWhileWaitingIsQueuedAgainABoundedNumberOfTimes) {
  const struct {
    const char* name;
    int removals;
    int16_t error;
    int checks;
  } cases[] = {
      {"removed 3 times", 3, kErrNone, 4},
      {"removed 8 times", 8, kErrNone, 9},
      {"removed every time", 1000, kErrPathAccess, 9},
  };
  FileWriterLockProbe previous = SetFileWriterLockProbe(RemoveLockFile);
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    g_removals_left = c.removals;
    g_checks = 0;
    OwnedTurn turn;
    EXPECT_EQ(FileWriterLock(folder + "A.INI", 1000, turn.put()), c.error) << c.name;
    EXPECT_EQ(static_cast<bool>(turn), c.error == kErrNone) << c.name;
    if (c.error == kErrPathAccess) {
      EXPECT_EQ(LastSystemError(), 0) << c.name;
    }
    EXPECT_EQ(g_checks, c.checks) << c.name;
    turn.reset();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.name;
  }
  SetFileWriterLockProbe(previous);
}

}  // namespace
