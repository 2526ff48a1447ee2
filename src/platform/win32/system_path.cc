#include "platform/system_path.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

// UTF-8 through the wide form that the back end's own calls use; "\" stays the separator.
bool PathToSystem(const std::string& path, std::string* system_path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  *system_path = BytesFromWide(wide, CP_UTF8);
  return true;
}
