// Shared by both back ends and by the tests; only the Windows back end applies it to paths.
#include "platform/ordinary_name.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The system's reserved names: the console, the printer, the auxiliary port, the null device, the
// console's input and output, and the serial and parallel ports with a digit, the superscript ones
// (U+00B9, U+00B2, U+00B3) included, as the system counts them among the digits.
bool IsDevice(std::string_view stem) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameIgnoringCase(stem, device)) return true;
  if (stem.size() < 4 ||
      !(SameIgnoringCase(stem.substr(0, 3), "COM") || SameIgnoringCase(stem.substr(0, 3), "LPT")))
    return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  for (std::string_view superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
    if (digit == superscript) return true;
  return false;
}

// The length of a full path's root: "C:" or "\\server\share" (without the separator after it).
size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  size_t at = 2;
  for (int part = 0; part < 2; ++part) {  // the server, then the share
    if (part == 1 && at < path.size()) ++at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
  }
  return at;
}

}  // namespace

NameFault NameFaultOf(std::string_view name, bool file) {
  if (name.empty() || name == "." || name == "..") return NameFault::kNone;
  if (name.find_first_of("\\/") != std::string_view::npos) return NameFault::kSeparatorInName;
  if (name.back() == '.') return NameFault::kClosingDot;
  if (name.back() == ' ') return NameFault::kClosingBlank;
  if (!file) return NameFault::kNone;
  // What the system takes for the device: the name up to its first dot or colon, without the
  // blanks that close it ("CON .xml" too).
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return IsDevice(stem) ? NameFault::kDeviceName : NameFault::kNone;
}

NameFault PathNameFault(std::string_view path, size_t* end) {
  *end = 0;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]))
    return NameFault::kNone;
  size_t at = RootLength(path);
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    size_t stop = at;
    while (stop < path.size() && !IsSeparator(path[stop])) ++stop;
    NameFault fault = NameFaultOf(path.substr(at, stop - at), stop == path.size());
    if (fault != NameFault::kNone) {
      *end = stop;
      return fault;
    }
    at = stop;
  }
  return NameFault::kNone;
}
