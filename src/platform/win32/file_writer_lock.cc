// The lock file of the writers' turns on Windows: a hidden file whose byte-range locks are kept by
// the file server, so the turns hold across terminal sessions and across machines that share the
// folder, and the system lets them go when their process ends. Every writer opens it without
// sharing deletion, so it cannot be removed or replaced while a writer has it open; the writer that
// closes it last removes it. The second part of a turn is a named mutex of the session and the
// user.
#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// 0 when locked, 70 when another handle holds a lock in the way, 75 when the file system has no
// byte-range locks to give (some shares).
Error Lock(HANDLE file, uint64_t start, uint64_t length) {
  OVERLAPPED at = At(start);
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at))
    return kErrNone;
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return kErrAccessDenied;
  return PathAccessError(static_cast<int32_t>(error));
}

bool Unlock(HANDLE file, uint64_t start, uint64_t length) {
  OVERLAPPED at = At(start);
  return UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at) !=
         0;
}

// The second parts open in this process, by handle: the mutex's name and whether it is taken. A
// mutex is its thread's to take again, so the process itself keeps a taken one from being taken
// twice.
struct SecondTurn {
  std::wstring name;
  bool taken = false;
};
std::mutex g_second_mutex;
std::map<FileHandle, SecondTurn> g_seconds;
std::set<std::wstring> g_taken;

// FNV-1a over the UTF-16 units of `text`, from `basis`.
uint64_t Hash(const std::wstring& text, uint64_t basis) {
  uint64_t hash = basis;
  for (wchar_t c : text) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3;
  }
  return hash;
}

std::wstring Hex(uint64_t value) {
  std::wstring text(16, L'0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = L"0123456789ABCDEF"[value & 15];
  return text;
}

// The user's SID as text ("S-1-5-21-..."), or "" where the system does not tell it.
std::wstring UserSid() {
  std::wstring text;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  wchar_t* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// The name of the mutex of `wide` (a \\?\ path), in the session's own namespace: the user's SID,
// then a hash of the file's full path (its folder as the system resolves it, so that a link or
// another spelling of the folder names the same mutex, then its name; upper-cased as the system
// compares names), which holds no "\" and fits any limit.
std::wstring MutexName(const std::wstring& wide) {
  std::wstring full = wide;
  size_t slash = full.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    HANDLE folder = CreateFileW(full.substr(0, slash + 1).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
      std::wstring final_path(32768, L'\0');
      DWORD length =
          GetFinalPathNameByHandleW(folder, &final_path[0], static_cast<DWORD>(final_path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      CloseHandle(folder);
      if (length > 0 && length < final_path.size()) {
        final_path.resize(length);
        while (!final_path.empty() && IsSeparator(final_path.back())) final_path.pop_back();
        full = final_path + L"\\" + full.substr(slash + 1);
      }
    }
  }
  std::wstring upper(full.size(), L'\0');
  if (!full.empty() &&
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full.data(), static_cast<int>(full.size()),
                   &upper[0], static_cast<int>(upper.size())) == static_cast<int>(full.size()))
    full = upper;
  static const std::wstring sid = UserSid();
  return L"Local\\jobfact-writers-" + sid + L"-" + Hex(Hash(full, 0xcbf29ce484222325)) +
         Hex(Hash(full, 0x84222325cbf29ce4));
}

}  // namespace

Error LockFileOpen(const std::string& path, FileHandle* file) {
  *file = kNoFile;
  // The open replaces a link of that name with a new file and never reaches its target.
  FileHandle opened = kNoFile;
  Error error =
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

bool LockFileClear(const std::string& path, Error* kept) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  // A name whose delete is pending refuses every open and every look until its last holder lets
  // it go, which may be never: it cannot serve now, and the writer does not wait for it.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) return true;
    *kept = PathAccessError(static_cast<int32_t>(failure));
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *kept = PathAccessError(ERROR_DIRECTORY);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // A link goes as a link; a lock file that a writer holds open cannot go.
  Error error = FileDelete(path);
  if (error == kErrFileNotFound || error == kErrPathNotFound) return true;
  if (error) {
    *kept = error;
    return false;
  }
  // A name that another holder keeps open after its delete stays until that one lets it go.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    *kept = PathAccessError(ERROR_DELETE_PENDING);
    return false;
  }
  return true;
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

Error LockFileByte(FileHandle file, uint64_t offset) { return Lock(Handle(file), offset, 1); }

void UnlockFileByte(FileHandle file, uint64_t offset) { Unlock(Handle(file), offset, 1); }

Error LockFileRangeFree(FileHandle file, uint64_t start, uint64_t length) {
  if (length == 0) return kErrNone;
  Error error = Lock(Handle(file), start, length);
  if (error == kErrNone) Unlock(Handle(file), start, length);
  return error;
}

Error SecondTurnOpen(const std::string& path, FileHandle* second) {
  *second = kNoFile;
  std::wstring wide;
  if (!WidePath(path, &wide)) return PathAccessError();
  std::wstring name = MutexName(wide);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return ErrorFromWin32(GetLastError());
  *second = reinterpret_cast<FileHandle>(mutex);
  std::lock_guard<std::mutex> hold(g_second_mutex);
  g_seconds[*second] = {name, false};
  return kErrNone;
}

Error SecondTurnTake(FileHandle second, bool) {
  std::lock_guard<std::mutex> hold(g_second_mutex);
  SecondTurn& turn = g_seconds[second];
  if (g_taken.count(turn.name) != 0) return kErrAccessDenied;
  // A mutex whose holder died without giving it back is abandoned: the turn died with it.
  DWORD waited = WaitForSingleObject(Handle(second), 0);
  if (waited == WAIT_TIMEOUT) return kErrAccessDenied;
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    return PathAccessError(static_cast<int32_t>(GetLastError()));
  turn.taken = true;
  g_taken.insert(turn.name);
  return kErrNone;
}

void SecondTurnClose(FileHandle second) {
  if (second == kNoFile) return;
  {
    std::lock_guard<std::mutex> hold(g_second_mutex);
    auto found = g_seconds.find(second);
    if (found != g_seconds.end()) {
      if (found->second.taken) {
        ReleaseMutex(Handle(second));
        g_taken.erase(found->second.name);
      }
      g_seconds.erase(found);
    }
  }
  CloseHandle(Handle(second));
}

// The system does not tell who holds a mutex.
std::string SecondTurnHolder(FileHandle) { return {}; }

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
