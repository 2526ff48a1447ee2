#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "common/error_numbers.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int16_t Fail(int16_t error, int16_t* out) {
  if (out) *out = error;
  return error;
}

int16_t LastError() { return ErrorFromWin32(GetLastError()); }

}  // namespace

// kNoFile (-1) is INVALID_HANDLE_VALUE as a number.

FileHandle FileOpen(const std::string& path, FileAccess access, FileCreate create, FileShare share,
                    int16_t* error) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return Fail(kErrPathAccess, error), kNoFile;
  DWORD desired = access == FileAccess::kRead    ? GENERIC_READ
                  : access == FileAccess::kWrite ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
  DWORD sharing = share == FileShare::kShared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  DWORD disposition = create == FileCreate::kOpenExisting   ? OPEN_EXISTING
                      : create == FileCreate::kOpenAlways   ? OPEN_ALWAYS
                      : create == FileCreate::kCreateAlways ? CREATE_ALWAYS
                                                            : CREATE_NEW;
  // Checked here as well: where the attribute maps to permission bits, an administrator could
  // write.
  if (access != FileAccess::kRead) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Fail(kErrAccessDenied, error), kNoFile;
  }
  HANDLE handle = CreateFileW(wide.c_str(), desired, sharing, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(LastError(), error), kNoFile;
  if (error) *error = kErrNone;
  return reinterpret_cast<FileHandle>(handle);
}

void FileClose(FileHandle file) {
  if (file != kNoFile) CloseHandle(Handle(file));
}

int64_t FileSize(FileHandle file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(Handle(file), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

int64_t FileRead(FileHandle file, char* buffer, size_t size) {
  DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(Handle(file), buffer, wanted, &got, nullptr)) return -1;
  return got;
}

bool FileWrite(FileHandle file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Handle(file), data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool FileSeek(FileHandle file, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) != 0;
}

bool FileFlush(FileHandle file) { return FlushFileBuffers(Handle(file)) != 0; }

int16_t FileDelete(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrPathAccess;
  return DeleteFileW(wide.c_str()) ? kErrNone : LastError();
}

int16_t FolderRemove(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrPathAccess;
  if (RemoveDirectoryW(wide.c_str())) return kErrNone;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return kErrPathNotFound;
  if (error == ERROR_DIR_NOT_EMPTY) return kErrPathAccess;
  return ErrorFromWin32(error);
}

int16_t FileReplace(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  if (!WidePath(from, &wide_from) || !WidePath(to, &wide_to)) return kErrPathAccess;
  HANDLE source = CreateFileW(wide_from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) return LastError();
  bool flushed = FlushFileBuffers(source) != 0;
  CloseHandle(source);
  if (!flushed) return kErrPathAccess;
  // Windows refuses to replace a read-only file; not every implementation of the call checks it.
  DWORD target = GetFileAttributesW(wide_to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY))
    return kErrAccessDenied;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return kErrNone;
  return LastError();
}

// A named semaphore of one per file, in the session's namespace: unlike a mutex it also makes two
// writers of one process take turns. A writer that ends holding it leaves it with its handle. A
// name cannot hold the path itself (length, backslashes), so it holds a hash of the full path in
// capitals.
FileHandle FileWriterLock(const std::string& path, int64_t wait_milliseconds, int16_t* error) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return Fail(kErrPathAccess, error), kNoFile;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Fail(LastError(), error), kNoFile;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full.data(), static_cast<int>(full.size()),
               full.data(), static_cast<int>(full.size()));
  uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t c : full) hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ull;
  wchar_t name[64];
  swprintf(name, 64, L"Local\\jobfact-writer-%016llx", static_cast<unsigned long long>(hash));
  HANDLE turn = CreateSemaphoreW(nullptr, 1, 1, name);
  if (turn == nullptr) return Fail(LastError(), error), kNoFile;
  DWORD wait = wait_milliseconds <= 0            ? 0
               : wait_milliseconds >= 0x7FFFFFFF ? 0x7FFFFFFF
                                                 : static_cast<DWORD>(wait_milliseconds);
  DWORD waited = WaitForSingleObject(turn, wait);
  if (waited != WAIT_OBJECT_0) {
    CloseHandle(turn);
    return Fail(waited == WAIT_TIMEOUT ? kErrAccessDenied : kErrPathAccess, error), kNoFile;
  }
  if (error) *error = kErrNone;
  return reinterpret_cast<FileHandle>(turn);
}

void FileWriterUnlock(FileHandle lock) {
  if (lock == kNoFile) return;
  ReleaseSemaphore(Handle(lock), 1, nullptr);
  CloseHandle(Handle(lock));
}

bool PathExists(const std::string& path) {
  std::wstring wide;
  return WidePath(path, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int16_t ChangeDirectory(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrPathAccess;
  if (SetCurrentDirectoryW(wide.c_str())) return kErrNone;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND ? kErrPathNotFound : ErrorFromWin32(error);
}

int16_t FindFiles(const std::string& pattern, std::vector<FoundEntry>* entries) {
  entries->clear();
  std::wstring wide;
  if (!WidePath(pattern, &wide)) return kErrPathAccess;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? kErrFileNotFound : ErrorFromWin32(error);
  }
  do {
    FoundEntry entry;
    entry.name = TextFromWide(found.cFileName);
    entry.attributes = found.dwFileAttributes &
                       (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolume | kAttrFolder);
    entries->push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries->begin(), entries->end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return entries->empty() ? kErrFileNotFound : kErrNone;
}

// Holes are not looked for: a sparse file is read through, zeros and all.
int64_t FileSkipHole(FileHandle) { return 0; }
