#include "platform/ordinary_name.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

NameFault WideOrdinaryOpenFault(const std::wstring& path, std::string* name) {
  name->clear();
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return NameFault::kNone;
  std::wstring full = FullPathForm(path);
  if (full.empty()) {
    if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return NameFault::kNone;
    *name = BytesFromWide(path, CP_UTF8);
    return NameFault::kMalformedShare;
  }
  std::string utf8 = BytesFromWide(full, CP_UTF8);
  size_t end = 0;
  NameFault fault = PathNameFault(utf8, &end);
  if (fault != NameFault::kNone) *name = utf8.substr(0, end);
  return fault;
}

NameFault OrdinaryOpenFault(const std::string& path, std::string* name) {
  if (path.find('\0') != std::string::npos) {
    name->clear();
    return NameFault::kNone;
  }
  return WideOrdinaryOpenFault(WideFromText(path), name);
}
