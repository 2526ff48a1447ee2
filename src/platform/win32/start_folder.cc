#include "platform/start_folder.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

// A path kept as given: one that names the same place whatever the current directory and drive
// ("C:\..." or a share's "\\server\...", even when the share's name is cut short), and one on a
// drive without a separator ("D:x"), which names a place in that drive's current folder, a
// folder each program has its own of: the location's check refuses it as it stands.
bool IsFull(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':' && (path.size() == 2 || !IsSeparator(path[2])))
    return true;
  return RootLength(path) > 0 || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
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

SystemName FullPathFromVariable(const std::string& variable) {
  std::wstring value = WideEnvironmentValue(variable);
  if (value.empty() || IsFull(value)) return value;  // not set, set to the empty text, or full
  std::wstring full = FullPathForm(value);
  return full.empty() ? value : full;
}
