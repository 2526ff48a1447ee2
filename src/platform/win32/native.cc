#include "platform/win32/native.h"

#include "platform/error_numbers.h"
#include "platform/win32/wide_text.h"

int16_t ErrorFromWin32(DWORD error) {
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

bool WidePath(const std::string& path, std::wstring* wide) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  *wide = SystemPathForm(WideFromText(path));
  return !wide->empty();
}

namespace {

// The folder limit (a file's is a little more): a longer full path takes the \\?\ form.
constexpr size_t kClassicLimit = MAX_PATH - 12;

bool IsPrefixed(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

}  // namespace

std::wstring ExtendedPath(std::wstring_view full) {
  if (IsPrefixed(full)) return std::wstring(full);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

std::wstring SystemPathForm(const std::wstring& path) {
  if (path.empty() || IsPrefixed(path)) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size <= kClassicLimit) return path;  // the size counts the terminator; 0 is a failure
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return length < kClassicLimit || IsPrefixed(full) ? path : ExtendedPath(full);
}

bool IsLinkEntry(const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  DWORD tag = entry.dwReserved0;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}
