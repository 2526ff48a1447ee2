#include "platform/win32/native.h"

#include "common/error_numbers.h"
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
  *wide = WideFromText(path);
  return !wide->empty();
}
