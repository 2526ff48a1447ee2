#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

bool AppendToFileNamedBy(const std::string& variable, std::string_view bytes) {
  if (variable.empty() || variable.find('\0') != std::string::npos) return false;
  std::wstring path = WideEnvironmentValue(variable);
  if (path.empty()) return false;  // not set, or set to the empty text
  HANDLE file = CreateFileW(SystemPathForm(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  while (ok && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) && written > 0;
    bytes.remove_prefix(written);
  }
  CloseHandle(file);
  return ok;
}
