#include "platform/append_file.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

// Writers of one file take turns through a lock on the last byte a file could have, so that a
// writer checks the room, writes and, after a short write, takes its bytes back with no other
// writer's bytes after them.
constexpr DWORD kTurnOffsetLow = 0xFFFFFFFE;
constexpr DWORD kTurnOffsetHigh = 0x7FFFFFFF;
constexpr int64_t kTurnMilliseconds = 2000;  // tried every millisecond: a turn lasts one write

OVERLAPPED TurnPlace() {
  OVERLAPPED place = {};
  place.Offset = kTurnOffsetLow;
  place.OffsetHigh = kTurnOffsetHigh;
  return place;
}

// False when another writer keeps its turn past the bound. A file system without byte-range locks
// gives no turns; the write goes on without one.
bool TakeTurn(HANDLE file) {
  const int64_t until = SteadyMilliseconds() + kTurnMilliseconds;
  for (;;) {
    OVERLAPPED place = TurnPlace();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place))
      return true;
    DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return true;
    if (SteadyMilliseconds() >= until) return false;
    SleepMilliseconds(1);
  }
}

// True when `size` more bytes fit on the disk that holds `path`, so that the write is whole. The
// figure is only a guide where other programs write too; none to go by counts as room.
bool Fits(const std::wstring& path, size_t size) {
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return true;
  std::wstring folder = path.substr(0, cut + 1);
  ULARGE_INTEGER free = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return true;
  return free.QuadPart >= size + 4096;  // a cluster more for the file system's own records
}

// Takes back the `written` bytes a cut-short write left at the end, where nothing came after them.
void TakeBack(const std::wstring& path, LARGE_INTEGER before, DWORD written) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart == before.QuadPart + written) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile = before;
    SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  }
  CloseHandle(file);
}

}  // namespace

bool AppendToFileNamedBy(const std::string& variable, std::string_view bytes) {
  std::wstring path = WideEnvironmentValue(variable);
  if (path.empty()) return false;  // not set, set to the empty text, or no name a variable has
  if (bytes.size() > 0x7FFFFFFF) return false;  // one write holds it all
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
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  if (ok && !bytes.empty()) {
    LARGE_INTEGER before = {};
    DWORD written = 0;
    ok = TakeTurn(file) && GetFileSizeEx(file, &before);
    // A file that ends inside a line (another program's, cut off) gets its line end first, so
    // that the bytes start a line of their own.
    std::string joined;
    char last = '\n';
    DWORD read = 0;
    OVERLAPPED end_place = {};
    end_place.Offset = static_cast<DWORD>(before.QuadPart - 1);
    end_place.OffsetHigh = static_cast<DWORD>((before.QuadPart - 1) >> 32);
    if (ok && before.QuadPart > 0 && ReadFile(file, &last, 1, &read, &end_place) && read == 1 &&
        last != '\n') {
      joined.reserve(bytes.size() + 1);
      joined.append("\n").append(bytes);
      bytes = joined;
    }
    ok = ok && Fits(system_path, bytes.size());
    if (ok) {
      ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
      if (!ok && written > 0) TakeBack(system_path, before, written);
    }
  }
  CloseHandle(file);  // gives the turn back
  return ok;
}
