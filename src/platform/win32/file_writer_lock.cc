// The lock file of the writers' turns on Windows: a hidden file whose byte-range locks are kept by
// the file server, so the turns hold across terminal sessions and across machines that share the
// folder, and the system lets them go when their process ends. Every writer opens it without
// sharing deletion, so it cannot be removed or replaced while a writer has it open; the writer that
// closes it last removes it.
#include <windows.h>

#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

DWORD g_lock_failure = 0;  // for tests: the error every byte lock fails with

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// 0 when locked, 70 when another handle holds a lock in the way, 75 when the file system has no
// byte-range locks to give (some shares).
int16_t Lock(HANDLE file, uint64_t start, uint64_t length) {
  OVERLAPPED at = At(start);
  if (g_lock_failure != 0) {
    SetLastError(g_lock_failure);
  } else if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                        static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at)) {
    return kErrNone;
  }
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return kErrAccessDenied;
  return PathAccessError(static_cast<int32_t>(error));
}

bool Unlock(HANDLE file, uint64_t start, uint64_t length) {
  OVERLAPPED at = At(start);
  return UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at) !=
         0;
}

}  // namespace

int16_t LockFileOpen(const std::string& path, FileHandle* file) {
  *file = kNoFile;
  // The open replaces a link of that name with a new file and never reaches its target.
  FileHandle opened = kNoFile;
  int16_t error =
      FileOpen(path, FileAccess::kReadWrite, FileCreate::kOpenAlways, FileShare::kShared, &opened);
  if (error != kErrNone) return error;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(Handle(opened), &info) && info.nNumberOfLinks == 1 &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) {
      FILE_BASIC_INFO basic = {};
      basic.FileAttributes = info.dwFileAttributes | FILE_ATTRIBUTE_HIDDEN;
      SetFileInformationByHandle(Handle(opened), FileBasicInfo, &basic, sizeof basic);
    }
    *file = opened;
    return kErrNone;
  }
  FileClose(opened);
  return kErrAccessDenied;
}

bool LockFileClear(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  // Gone, or going: the last writer's delete of the lock file is pending, and then the name
  // refuses every open and every look until it has gone.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD failure = GetLastError();
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_ACCESS_DENIED ||
           failure == ERROR_DELETE_PENDING;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // A link goes as a link; a lock file that a writer holds open cannot go.
  int16_t error = FileDelete(path);
  return error == kErrNone || error == kErrFileNotFound || error == kErrPathNotFound ||
         (error == kErrPathAccess && LastSystemError() == ERROR_DELETE_PENDING);
}

// Nobody removes or replaces it while it is open here.
bool LockFileStillNamed(FileHandle, const std::string&) { return true; }

void LockFileRelease(FileHandle file, const std::string& path) {
  FileClose(file);
  // Refused while another writer has it open.
  std::wstring wide;
  if (!WidePath(path, &wide)) return;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    (void)FileDelete(path);  // refused while another writer has it open: it stays for that one
}

int16_t LockFileByte(FileHandle file, uint64_t offset) { return Lock(Handle(file), offset, 1); }

void UnlockFileByte(FileHandle file, uint64_t offset) { Unlock(Handle(file), offset, 1); }

int16_t LockFileRangeFree(FileHandle file, uint64_t start, uint64_t length) {
  if (length == 0) return kErrNone;
  int16_t error = Lock(Handle(file), start, length);
  if (error == kErrNone) Unlock(Handle(file), start, length);
  return error;
}

int32_t SetLockFileByteFailure(int32_t code) {
  int32_t previous = static_cast<int32_t>(g_lock_failure);
  g_lock_failure = static_cast<DWORD>(code);
  return previous;
}

FileObstacle FileReplaceObstacle(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return FileObstacle::kRefused;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD failure = GetLastError();
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND
               ? FileObstacle::kNone
               : FileObstacle::kRefused;
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
    return FileObstacle::kRefused;
  // Opening for deletion meets every other open that does not share deletion, as a replace does.
  HANDLE file = CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return FileObstacle::kNone;
  }
  DWORD failure = GetLastError();
  if (failure == ERROR_SHARING_VIOLATION || failure == ERROR_LOCK_VIOLATION)
    return FileObstacle::kHeldOpen;
  return failure == ERROR_FILE_NOT_FOUND ? FileObstacle::kNone : FileObstacle::kRefused;
}
