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

// A lock file whose delete is pending refuses every open until its last holder lets it go, which
// may be never: the writer takes its turn through the second part alone, at once, and the lock
// file serves again once it has gone.
TEST(Win32FileWriterLock, ALockFileWhoseDeleteIsPendingIsNotWaitedFor) {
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
  Error kept;
  EXPECT_FALSE(LockFileClear(lock, &kept));
  EXPECT_EQ(kept, Error(kErrPathAccess, ERROR_DELETE_PENDING));
  OwnedTurn turn, none;
  FileWriterRoute route;
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 3600000, turn.put(), &route), kErrNone);
  EXPECT_TRUE(route.second_only);
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 30, none.put()), kErrAccessDenied);
  turn.reset();
  CloseHandle(leaving);
  EXPECT_TRUE(LockFileClear(lock, &kept));  // gone by now
  EXPECT_EQ(FileWriterLock(folder + "A.INI", 0, turn.put(), &route), kErrNone);
  EXPECT_FALSE(route.second_only);
  turn.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
