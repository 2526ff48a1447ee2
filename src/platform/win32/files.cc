#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

Error LastError() { return ErrorFromWin32(GetLastError()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry itself for a look at it (or, with DELETE, to remove it): a folder as well as a
// file, and a link as the link where the system can.
HANDLE OpenEntry(const std::wstring& wide, DWORD access) {
  return CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path the system resolved an open handle to; empty when it cannot tell.
std::wstring ReachedPath(HANDLE handle) {
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return std::wstring();
  std::wstring path(size, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= size) return std::wstring();
  path.resize(length);
  return path;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A name that FindFirstFileExW would take as a pattern names no single entry.
bool HasWildcard(std::wstring_view name) { return name.find_first_of(L"*?<>\"") != name.npos; }

// The entry that `wide` names as the folder lists it; false when there is none.
bool FindEntry(std::wstring wide, WIN32_FIND_DATAW* entry) {
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
         wide[wide.size() - 2] != L':' && wide[wide.size() - 2] != L'?')
    wide.pop_back();  // a folder named with a closing separator
  size_t cut = wide.find_last_of(L"\\/");
  if (HasWildcard(cut == wide.npos ? wide : std::wstring_view(wide).substr(cut + 1))) return false;
  HANDLE search =
      FindFirstFileExW(wide.c_str(), FindExInfoBasic, entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Whether an open handle is the entry `wide` names itself: not a link opened as such, and not the
// target of one (Wine opens a link to a file as its target whatever the flags, and shows it as a
// plain file: only the path it resolved to tells).
bool IsEntryItself(HANDLE handle, const std::wstring& wide) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  std::wstring reached = ReachedPath(handle);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  WIN32_FIND_DATAW entry;
  if (reached.empty() || size == 0 || !FindEntry(wide, &entry)) return true;  // cannot tell
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos) return true;
  HANDLE folder = OpenEntry(full.substr(0, cut + 1), 0);
  if (folder == INVALID_HANDLE_VALUE) return true;
  std::wstring expected = ReachedPath(folder);
  CloseHandle(folder);
  if (expected.empty()) return true;
  if (expected.back() != L'\\') expected += L'\\';
  return SameName(reached, expected + entry.cFileName);
}

// Removes a link to a file. Wine's file deletion would remove its target instead, while a
// rename onto a link replaces the link itself on every system: a new empty file takes the link's
// place, and then that file goes.
bool RemoveFileLink(const std::wstring& wide) {
  size_t cut = wide.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? std::wstring() : wide.substr(0, cut + 1);
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"jobfact-%lx-%lx.tmp", GetCurrentProcessId(),
             static_cast<unsigned long>(InterlockedIncrement(&counter)));
    std::wstring stand_in = folder + name;
    HANDLE file = CreateFileW(stand_in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    CloseHandle(file);
    if (MoveFileExW(stand_in.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING))
      return DeleteFileW(wide.c_str()) != 0;
    DeleteFileW(stand_in.c_str());
    return false;
  }
  return false;
}

// Removes a link itself, never what it stands for. Where the system opens a link to a folder only
// as its target (Wine), it stays: removing the handle's entry would remove that folder.
bool RemoveLink(const std::wstring& wide, const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveFileLink(wide);
  HANDLE link = OpenEntry(wide, DELETE);
  if (link == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_DISPOSITION_INFO remove{TRUE};
  bool removed = GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) &&
                 (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 SetFileInformationByHandle(link, FileDispositionInfo, &remove, sizeof remove);
  CloseHandle(link);
  return removed;
}

// Whether `wide` names a link, and its entry.
bool IsLink(const std::wstring& wide, WIN32_FIND_DATAW* entry) {
  if (!FindEntry(wide, entry)) return false;
  if (IsLinkEntry(*entry)) return true;
  if (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  HANDLE handle = OpenEntry(wide, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool link = !IsEntryItself(handle, wide);
  CloseHandle(handle);
  return link;
}

// A file with another name as well (a hard link) is not created or emptied in place, which would
// reach the other name too: this name goes, so that a new file takes it. False when it cannot.
bool DropOtherName(const std::wstring& wide) {
  HANDLE handle = OpenEntry(wide, 0);
  if (handle == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  bool shared = GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks > 1 &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(handle);
  return !shared || DeleteFileW(wide.c_str());
}

}  // namespace

// kNoFile is INVALID_HANDLE_VALUE, (HANDLE)(LONG_PTR)-1, as a number: a pointer made from a number
// is no constant, so the number and the size are what is checked.
static_assert(sizeof(FileHandle) == sizeof(HANDLE) && kNoFile == static_cast<LONG_PTR>(-1));

Error FileOpen(const std::string& path, FileAccess access, FileCreate create, FileShare share,
               FileHandle* file) {
  *file = kNoFile;
  std::wstring wide;
  if (!WidePath(path, &wide)) return PathAccessError();
  DWORD desired = access == FileAccess::kRead    ? GENERIC_READ
                  : access == FileAccess::kWrite ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
  DWORD sharing = share == FileShare::kShared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  DWORD disposition = create == FileCreate::kOpenExisting   ? OPEN_EXISTING
                      : create == FileCreate::kOpenAlways   ? OPEN_ALWAYS
                      : create == FileCreate::kCreateAlways ? CREATE_ALWAYS
                                                            : CREATE_NEW;
  // A file this opens to create or empty is never reached through a link planted in its place:
  // the link itself goes, and a new file takes its name.
  bool creates = create == FileCreate::kCreateAlways || create == FileCreate::kOpenAlways;
  WIN32_FIND_DATAW entry;
  if (creates && IsLink(wide, &entry) && !RemoveLink(wide, entry)) return kErrAccessDenied;
  // Checked here as well: where the attribute maps to permission bits, an administrator could
  // write.
  if (access != FileAccess::kRead) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return kErrAccessDenied;
  }
  if (creates && !DropOtherName(wide)) return kErrAccessDenied;
  bool existed = creates && FindEntry(wide, &entry);
  for (int attempt = 0;; ++attempt) {
    HANDLE handle =
        CreateFileW(wide.c_str(), desired, sharing, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | (creates ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // Only a disk file is read: a device (a console, a port) or a pipe could wait for ever.
    if (access == FileAccess::kRead && GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return PathAccessError();
    }
    if (!creates || IsEntryItself(handle, wide)) {
      *file = reinterpret_cast<FileHandle>(handle);
      return kErrNone;
    }
    // A link the first look could not see (Wine hides one whose target is missing): the link goes,
    // then the file this open made at its target.
    std::wstring reached = ReachedPath(handle);
    CloseHandle(handle);
    if (attempt > 0) return kErrAccessDenied;
    bool unlinked = RemoveFileLink(wide);
    if (!existed && !reached.empty()) DeleteFileW(reached.c_str());
    if (!unlinked) return kErrAccessDenied;
  }
}

void FileClose(FileHandle file) {
  if (file != kNoFile) CloseHandle(Handle(file));
}

Error FileSize(FileHandle file, int64_t* size) {
  *size = 0;
  LARGE_INTEGER got;
  if (!GetFileSizeEx(Handle(file), &got)) return LastError();
  *size = static_cast<int64_t>(got.QuadPart);
  return kErrNone;
}

Error FileRead(FileHandle file, char* buffer, size_t size, int64_t* count) {
  DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD got = 0;
  *count = 0;
  if (!ReadFile(Handle(file), buffer, wanted, &got, nullptr)) return LastError();
  *count = got;
  return kErrNone;
}

Error FileWrite(FileHandle file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Handle(file), data, chunk, &put, nullptr)) return LastError();
    if (put == 0) return kErrDiskFull;
    data += put;
    size -= put;
  }
  return kErrNone;
}

Error FileSeek(FileHandle file, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) ? kErrNone : LastError();
}

Error FileFlush(FileHandle file) { return FlushFileBuffers(Handle(file)) ? kErrNone : LastError(); }

Error FileDelete(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return PathAccessError();
  WIN32_FIND_DATAW entry;
  if (IsLink(wide, &entry)) return RemoveLink(wide, entry) ? kErrNone : kErrAccessDenied;
  return DeleteFileW(wide.c_str()) ? kErrNone : LastError();
}

Error FolderRemove(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return PathAccessError();
  // A link to a folder goes as a link; under Wine, whose folder removal would remove its target
  // instead, it stays.
  WIN32_FIND_DATAW entry;
  if (FindEntry(wide, &entry) && IsLinkEntry(entry))
    return RemoveLink(wide, entry) ? kErrNone : kErrAccessDenied;
  if (RemoveDirectoryW(wide.c_str())) return kErrNone;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return kErrPathNotFound;
  if (error == ERROR_DIR_NOT_EMPTY) return PathAccessError(static_cast<int32_t>(error));
  return ErrorFromWin32(error);
}

Error FileReplace(const std::string& from, const std::string& to, FileSync sync) {
  std::wstring wide_from, wide_to;
  if (!WidePath(from, &wide_from) || !WidePath(to, &wide_to)) return PathAccessError();
  if (sync == FileSync::kFlush) {
    HANDLE source =
        CreateFileW(wide_from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return LastError();
    DWORD flush_error = FlushFileBuffers(source) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(source);
    if (flush_error != ERROR_SUCCESS) return PathAccessError(static_cast<int32_t>(flush_error));
  }
  // Windows refuses to replace a read-only file; not every implementation of the call checks it.
  DWORD target = GetFileAttributesW(wide_to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY))
    return kErrAccessDenied;
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync == FileSync::kFlush ? MOVEFILE_WRITE_THROUGH : 0);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags)) return kErrNone;
  return LastError();
}

bool PathExists(const std::string& path) {
  std::wstring wide;
  return WidePath(path, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The current directory keeps its plain form: the programs the job starts inherit it, and not
// every program copes with a current directory in the \\?\ form.
Error ChangeDirectory(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return PathAccessError();
  std::wstring wide = WideFromText(path);
  if (SetCurrentDirectoryW(wide.c_str())) return kErrNone;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND ? kErrPathNotFound : ErrorFromWin32(error);
}

// A search never looks inside a link: a pattern for the entries of a linked folder finds nothing.
// A link itself is found with kAttrLink, as on every system, so that callers pass it over alike.
// A name that the code page cannot hold exactly is passed over, as no text could name that entry.
Error FindFiles(const std::string& pattern, std::vector<FoundEntry>* entries) {
  entries->clear();
  std::wstring wide;
  if (!WidePath(pattern, &wide)) return PathAccessError();
  size_t cut = wide.find_last_of(L"\\/");
  WIN32_FIND_DATAW found;
  if (cut != std::wstring::npos && cut > 0 && wide[cut - 1] != L':' &&
      HasWildcard(std::wstring_view(wide).substr(cut + 1)) &&
      FindEntry(wide.substr(0, cut), &found) && IsLinkEntry(found))
    return kErrFileNotFound;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? kErrFileNotFound : ErrorFromWin32(error);
  }
  do {
    FoundEntry entry;
    if (!ExactTextFromWide(found.cFileName, &entry.name)) continue;
    entry.attributes = found.dwFileAttributes &
                       (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolume | kAttrFolder);
    if (IsLinkEntry(found)) entry.attributes |= kAttrLink;
    entries->push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries->begin(), entries->end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return entries->empty() ? kErrFileNotFound : kErrNone;
}

// Holes are not looked for: a sparse file is read through, zeros and all.
int64_t FileSkipHole(FileHandle) { return 0; }
