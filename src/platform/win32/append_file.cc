#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/append_steps.h"
#include "platform/win32/native.h"

namespace {

// Writers of one file take turns through a lock on the last byte a file could have.
constexpr DWORD kTurnOffsetLow = 0xFFFFFFFE;
constexpr DWORD kTurnOffsetHigh = 0x7FFFFFFF;

HANDLE Handle(const AppendTarget& target) { return reinterpret_cast<HANDLE>(target.file); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

bool AppendOpen(const SystemName& path, AppendTarget* target) {
  // A device's name ("NUL", "CON", "x\\NUL.log") or a name ending in a dot or a blank would become
  // a disk file of that name here, one that other programs cannot open or delete: passed over.
  std::string fault_name;
  if (WideOrdinaryOpenFault(path, &fault_name) != NameFault::kNone) return false;
  std::wstring system_path = SystemPathForm(path);
  if (system_path.empty()) return false;
  // Appending only; the right to read is what a byte-range lock (the turn) needs, and a log that
  // may only be appended to is written without turns.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (DWORD access : {FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                       FILE_APPEND_DATA | FILE_READ_ATTRIBUTES}) {
    file = CreateFileW(system_path.c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  // A read-only file is not written, as by every other write of the job.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(file);
    return false;
  }
  target->file = reinterpret_cast<FileHandle>(file);
  target->path = system_path;
  return true;
}

AppendTurn AppendTakeTurn(const AppendTarget& target) {
  OVERLAPPED place = {};
  place.Offset = kTurnOffsetLow;
  place.OffsetHigh = kTurnOffsetHigh;
  if (LockFileEx(Handle(target), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &place))
    return AppendTurn::kTaken;
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? AppendTurn::kHeld
                                                                    : AppendTurn::kTurnless;
}

bool AppendSize(const AppendTarget& target, uint64_t* size) {
  LARGE_INTEGER end;
  if (!GetFileSizeEx(Handle(target), &end)) return false;
  *size = static_cast<uint64_t>(end.QuadPart);
  return true;
}

bool AppendReadByte(const AppendTarget& target, uint64_t offset, char* byte) {
  OVERLAPPED place = At(offset);
  DWORD read = 0;
  return ReadFile(Handle(target), byte, 1, &read, &place) && read == 1;
}

// Windows has no file-size limit of a process: only the disk that holds the file counts.
bool AppendFits(const AppendTarget& target, uint64_t, uint64_t size) {
  size_t cut = target.path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return true;
  std::wstring folder = target.path.substr(0, cut + 1);
  ULARGE_INTEGER free = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return true;
  return free.QuadPart >= size + 4096;  // a cluster more for the file system's own records
}

bool AppendWrite(const AppendTarget& target, std::string_view bytes, uint64_t* written) {
  *written = 0;
  if (bytes.size() > 0x7FFFFFFF) return false;  // one write holds it all
  DWORD done = 0;
  bool ok =
      WriteFile(Handle(target), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
      done == bytes.size();
  *written = done;
  return ok;
}

// The append handle may not set the end of the file: a second one, for that alone.
void AppendTakeBack(const AppendTarget& target, uint64_t end, uint64_t written) {
  HANDLE file = CreateFileW(target.path.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) == end + written) {
    FILE_END_OF_FILE_INFO info = {};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(end);
    SetFileInformationByHandle(file, FileEndOfFileInfo, &info, sizeof info);
  }
  CloseHandle(file);
}

void AppendClose(AppendTarget* target) {
  if (target->file != kNoFile) CloseHandle(Handle(*target));
  target->file = kNoFile;
}

bool AppendFolderMissing(const SystemName& path) {
  size_t separator = path.find_last_of(L"\\/");
  if (path.empty() || separator == std::wstring::npos) return false;
  std::wstring folder = SystemPathForm(path.substr(0, separator + 1));
  if (folder.empty()) return false;
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
