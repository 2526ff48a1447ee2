/*
 * Reads a variable with the wide Windows call, growing the buffer until its value fits, then gives
 * it in the conversion code page or as UTF-8.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

std::wstring WideEnvironmentValue(const std::string& name) {
  // A NUL would cut the name short for the system, so such a name counts as unset.
  if (name.empty() || name.find('\0') != std::string::npos) return std::wstring();
  std::wstring wide_name = WideFromText(name);
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    DWORD count =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (count == 0) return std::wstring();  // not set, or set to the empty text
    if (count < value.size()) {
      value.resize(count);
      return value;
    }
    // A value of 300 characters first returns 301; the next pass fits, since 300 < 301.
    value.resize(count);  // too small: count is the size needed, the terminator included
  }
}

std::string EnvironmentValue(const std::string& name) {
  std::wstring value = WideEnvironmentValue(name);
  return value.empty() ? std::string() : TextFromWide(value);
}

bool EnvironmentValueFits(const std::string& name, std::string* utf8) {
  std::wstring value = WideEnvironmentValue(name);
  *utf8 = BytesFromWide(value, CP_UTF8);
  std::string text;
  // Unset counts as fitting; `utf8` is set either way.
  return value.empty() || ExactTextFromWide(value, &text);
}
