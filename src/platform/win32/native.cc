#include "platform/win32/native.h"

#include <algorithm>

#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

namespace {

int16_t NumberOfWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kErrNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return kErrFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return kErrPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_BUFFER_EXCEEDED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return kErrAccessDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kErrTooManyFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kErrDiskFull;
    default:
      return kErrPathAccess;
  }
}

}  // namespace

Error ErrorFromWin32(DWORD error) {
  return Error(NumberOfWin32(error), static_cast<int32_t>(error));
}

bool WidePath(const std::string& path, std::wstring* wide) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  *wide = SystemPathForm(WideFromText(path));
  return !wide->empty();
}

namespace {

bool IsPrefixed(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

}  // namespace

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The system's full form of a path that holds no name of its own: the current directory ("."),
// that of a drive ("D:"), the root of the current drive or share ("\\").
std::wstring SystemFullPath(const wchar_t* path) {
  DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

}  // namespace

size_t RootLength(std::wstring_view full) {
  if (full.size() >= 3 && IsDriveLetter(full[0]) && full[1] == L':' && IsSeparator(full[2]))
    return 3;
  if (full.size() < 3 || !IsSeparator(full[0]) || !IsSeparator(full[1])) return 0;
  size_t at = 2;
  for (int part = 0; part < 2; ++part) {  // the server, then the share
    size_t start = at;
    while (at < full.size() && !IsSeparator(full[at])) ++at;
    if (at == start) return 0;
    if (at < full.size()) ++at;
  }
  return at;
}

std::wstring ExtendedPath(std::wstring_view full) {
  if (IsPrefixed(full)) return std::wstring(full);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

std::wstring FullPathForm(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (IsPrefixed(path)) return path;
  std::wstring full;
  if (RootLength(path) > 0) {
    full = path;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // A share path without its server's or share's name ("\\srv\\share") is no path from the
    // current drive's root: the system keeps it a share path and refuses it, and so does the job.
    return std::wstring();
  } else {
    // Only the folder the path starts from is asked of the system; the names that follow are
    // joined to it as they are, where the system's clean-up would drop a closing dot or blank.
    std::wstring rest;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
      full = SystemFullPath(path.substr(0, 2).c_str());
      rest = path.substr(2);
    } else if (IsSeparator(path[0])) {
      full = SystemFullPath(L"\\");
      rest = path;
    } else {
      full = SystemFullPath(L".");
      rest = path;
    }
    if (full.empty()) return std::wstring();
    full.append(L"\\").append(rest);
  }
  size_t root_length = RootLength(full);
  if (root_length == 0) return std::wstring();
  std::wstring clean = full.substr(0, root_length);
  for (wchar_t& c : clean)
    if (c == L'/') c = L'\\';
  if (clean.back() != L'\\') clean += L'\\';
  const size_t root_end = clean.size();
  size_t at = root_length;
  while (at < full.size()) {
    size_t end = at;
    while (end < full.size() && !IsSeparator(full[end])) ++end;
    std::wstring_view name(full.data() + at, end - at);
    if (name == L"..") {
      if (clean.size() > root_end) {
        clean.pop_back();  // the separator after the last name
        clean.resize(std::max(root_end, clean.find_last_of(L'\\') + 1));
      }
    } else if (!name.empty() && name != L".") {
      clean.append(name).append(L"\\");
    }
    at = end + 1;
  }
  if (clean.size() > root_end && !IsSeparator(path.back())) clean.pop_back();
  return clean;
}

std::wstring SystemPathForm(const std::wstring& path) {
  if (path.empty() || IsPrefixed(path)) return path;
  std::wstring full = FullPathForm(path);
  return full.empty() ? std::wstring() : ExtendedPath(full);
}

bool IsLinkEntry(const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  DWORD tag = entry.dwReserved0;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

std::string SystemErrorName(int32_t code) { return "Win32 " + std::to_string(code); }
