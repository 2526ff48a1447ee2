// Writers' turns on Windows: the lock file the last writer is deleting.
#include "platform/file_writer_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/error_numbers.h"
#include "platform/lock_file.h"
#include "platform/win32/native.h"
#include "support/test_support.h"

namespace {

// While the last writer's delete of the lock file is pending, the next writer's open is refused
// (on Windows, so is a look at its attributes). The name counts as going, not as a stranger's that
// cannot go, so that the writer opens again and takes its turn once it has gone.
TEST(Win32FileWriterLock, ALockFileWhoseDeleteIsPendingCountsAsGoing) {
  std::string folder = MakeScratchFolder();
  std::string lock = folder + "A.INI.lck";
  WriteWholeFile(lock, "");
  std::wstring wide;
  ASSERT_TRUE(WidePath(lock, &wide));
  HANDLE leaving =
      CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leaving, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO gone = {TRUE};
  ASSERT_TRUE(SetFileInformationByHandle(leaving, FileDispositionInfo, &gone, sizeof gone));

  FileHandle opened = kNoFile;
  EXPECT_EQ(LockFileOpen(lock, &opened), kErrAccessDenied);
  EXPECT_TRUE(LockFileClear(lock));
  CloseHandle(leaving);
  EXPECT_TRUE(LockFileClear(lock));  // gone by now
  OwnedTurn turn;
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 0, turn.put()), kErrNone);
  turn.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
