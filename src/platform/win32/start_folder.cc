#include "platform/start_folder.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path that names the same place whatever the current directory and drive: "C:\..." or a
// share's "\\server\...".
bool IsFull(std::wstring_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
}

}  // namespace

std::string FullPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return path;
  std::wstring wide = WideFromText(path);
  if (IsFull(wide)) return path;
  std::string text;
  std::wstring full = FullPathForm(wide);
  return !full.empty() && ExactTextFromWide(full, &text) ? text : path;
}

void FullPathInVariable(const std::string& variable) {
  if (variable.empty() || variable.find('\0') != std::string::npos) return;
  std::wstring name = WideFromText(variable);
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size <= 1) return;  // not set, or set to the empty text
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  if (length == 0 || length >= size) return;
  value.resize(length);
  if (IsFull(value)) return;
  std::wstring full = FullPathForm(value);
  if (!full.empty()) SetEnvironmentVariableW(name.c_str(), full.c_str());
}
