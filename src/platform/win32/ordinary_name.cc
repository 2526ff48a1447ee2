/*
 * Reports whether a path, as an ordinary program would open it, reaches something other than what
 * it spells. The checks run in order, and the first that applies decides. An empty path or one
 * with a NUL gives no fault. Then come the device path forms, drive-relative spellings, and share
 * paths that FullPathForm refuses. After that, PathNameFault judges the UTF-8 full form, and last
 * the full form is compared with the one GetFullPathNameW makes. Each fault sets `name` to the
 * spelling that shows it; with no fault `name` is left empty.
 */
#include "platform/ordinary_name.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\", "\\.\", "//?/", "\\?/" and the other spellings of the system's device path forms.
bool IsDevicePathForm(const std::wstring& path) {
  // Three characters alone ("\\?") also count, but a fourth character must be a separator.
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && (path.size() == 3 || IsSeparator(path[3]));
}

// The full form the system itself makes of `path`: what an ordinary program opens by it.
std::wstring SystemFullForm(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  // A length at or above the buffer size means the buffer fell short, and that gives an empty
  // result too.
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

}  // namespace

NameFault WideOrdinaryOpenFault(const std::wstring& path, std::string* name) {
  name->clear();
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return NameFault::kNone;
  if (IsDevicePathForm(path)) {
    *name = BytesFromWide(path, CP_UTF8);
    return NameFault::kDevicePathForm;
  }
  // A drive letter without a separator after it, such as "C:" or "c:tmp\", depends on that drive's
  // current folder.
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':' &&
      (path.size() == 2 || !IsSeparator(path[2]))) {
    *name = BytesFromWide(path, CP_UTF8);
    return NameFault::kDriveRelative;
  }
  std::wstring full = FullPathForm(path);
  if (full.empty()) {
    // When the full form cannot be made, only spellings that start with two separators are
    // reported, as a malformed share.
    if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return NameFault::kNone;
    *name = BytesFromWide(path, CP_UTF8);
    return NameFault::kMalformedShare;
  }
  std::string utf8 = BytesFromWide(full, CP_UTF8);
  size_t end = 0;
  NameFault fault = PathNameFault(utf8, &end);
  if (fault != NameFault::kNone) {
    *name = utf8.substr(0, end);
    return fault;
  }
  // What the rule above does not know of, the system's own clean-up still tells.
  std::wstring system = SystemFullForm(full);
  // Any difference between the system's reading and the full form counts as a fault.
  if (system != full) {
    *name = BytesFromWide(system, CP_UTF8);
    return NameFault::kSystemReadsOtherwise;
  }
  return NameFault::kNone;
}

NameFault OrdinaryOpenFault(const std::string& path, std::string* name) {
  if (path.find('\0') != std::string::npos) {
    name->clear();
    return NameFault::kNone;
  }
  return WideOrdinaryOpenFault(WideFromText(path), name);
}
