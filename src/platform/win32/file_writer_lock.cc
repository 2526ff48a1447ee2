// Writers' turns on Windows: a ticket lock made of byte-range locks on a hidden lock file beside
// the file. Byte-range locks are kept by the file server, so the turns hold across terminal
// sessions and across machines that share the folder, and the system lets them go when their
// process ends. The locks lie far beyond the lock file's data, where nobody reads or writes:
//   byte kBase           a short mutex over the ticket counter,
//   byte kBase + 1 + t   held by the writer with ticket t while it waits and while it works.
// The lock file holds the next ticket at offset 0 and the ticket being served at offset 8. A writer
// has its turn once no byte of an earlier ticket is locked. Every writer opens the lock file to be
// deleted when closed, so it vanishes with the last writer that holds it open.
#include <windows.h>

#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

constexpr uint64_t kBase = uint64_t{1} << 62;
constexpr uint64_t kNextTicket = 0;
constexpr uint64_t kServing = 8;
HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool Lock(HANDLE file, uint64_t start, uint64_t length, DWORD flags) {
  OVERLAPPED at = At(start);
  return LockFileEx(file, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                    &at) != 0;
}

bool Unlock(HANDLE file, uint64_t start, uint64_t length) {
  OVERLAPPED at = At(start);
  return UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at) !=
         0;
}

// True when no other handle holds an exclusive lock on any byte of [start, start + length).
bool RangeFree(HANDLE file, uint64_t start, uint64_t length) {
  if (length == 0) return true;
  if (!Lock(file, start, length, LOCKFILE_FAIL_IMMEDIATELY)) return false;
  Unlock(file, start, length);
  return true;
}

int64_t ReadNumber(HANDLE file, uint64_t offset) {
  int64_t value = 0;
  DWORD got = 0;
  OVERLAPPED at = At(offset);
  return ReadFile(file, &value, sizeof value, &got, &at) && got == sizeof value ? value : 0;
}

bool WriteNumber(HANDLE file, uint64_t offset, int64_t value) {
  DWORD put = 0;
  OVERLAPPED at = At(offset);
  return WriteFile(file, &value, sizeof value, &put, &at) && put == sizeof value;
}

// The last writer's handle deletes the lock file as it closes; until every handle is closed, opens
// of a file whose delete is pending are refused. Such an open is tried again, at most as long as a
// writer waits for a turn without progress.
HANDLE OpenLockFile(const std::wstring& name, int64_t stall_milliseconds, DWORD* failure) {
  const int64_t until = SteadyMilliseconds() + stall_milliseconds;
  for (bool gone = false;;) {
    HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    *failure = GetLastError();
    if (*failure != ERROR_ACCESS_DENIED || SteadyMilliseconds() >= until) return file;
    // Refused while it is still there: a pending delete, which ends with its last handle. Refused
    // twice while it is not there: no rights in the folder.
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      if (gone) return file;
      gone = true;
      continue;
    }
    gone = false;
    SleepMilliseconds(1);
  }
}

}  // namespace

int16_t FileWriterLock(const std::string& path, int64_t stall_milliseconds, FileHandle* turn) {
  *turn = kNoFile;
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrPathAccess;
  DWORD failure = 0;
  HANDLE file = OpenLockFile(wide + L".lck", stall_milliseconds, &failure);
  if (file == INVALID_HANDLE_VALUE) return ErrorFromWin32(failure);
  if (!Lock(file, kBase, 1, LOCKFILE_EXCLUSIVE_LOCK)) {
    CloseHandle(file);
    return kErrPathAccess;
  }
  int64_t ticket = ReadNumber(file, kNextTicket);
  bool queued =
      ticket >= 0 && ticket < static_cast<int64_t>(kBase - 2) &&
      WriteNumber(file, kNextTicket, ticket + 1) &&
      Lock(file, kBase + 1 + ticket, 1, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
  Unlock(file, kBase, 1);
  if (!queued) {
    CloseHandle(file);
    return kErrPathAccess;
  }

  int64_t serving = ReadNumber(file, kServing);
  int64_t progress = SteadyMilliseconds();
  while (!RangeFree(file, kBase + 1, static_cast<uint64_t>(ticket))) {
    int64_t now = SteadyMilliseconds();
    if (int64_t seen = ReadNumber(file, kServing); seen != serving) {
      serving = seen;
      progress = now;
    } else if (now - progress >= stall_milliseconds) {
      CloseHandle(file);
      return kErrAccessDenied;
    }
    SleepMilliseconds(1);
  }
  WriteNumber(file, kServing, ticket);
  *turn = reinterpret_cast<FileHandle>(file);
  return kErrNone;
}

void FileWriterUnlock(FileHandle turn) {
  if (turn == kNoFile) return;
  // The system lets a closed handle's locks go in its own time; the next writer should not wait
  // for that. The ticket being served is this writer's own.
  HANDLE file = Handle(turn);
  Unlock(file, kBase + 1 + static_cast<uint64_t>(ReadNumber(file, kServing)), 1);
  CloseHandle(file);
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
