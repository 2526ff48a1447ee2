#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>

#include "platform/code_page.h"

namespace {

// UTF-8 and the other code pages that take no default character refuse the best-fit flag and the
// default-character arguments.
bool TakesDefaultCharacter(unsigned code_page) {
  return code_page != CP_UTF8 && code_page != CP_UTF7 && code_page < 50000;
}

// Converts without best fit; `used_default` (when the code page reports it) tells whether a
// character had to become "?".
std::string Convert(std::wstring_view wide, unsigned code_page, bool* used_default) {
  *used_default = false;
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  int size = static_cast<int>(wide.size());
  bool with_default = TakesDefaultCharacter(code_page);
  DWORD flags = with_default ? WC_NO_BEST_FIT_CHARS : 0;
  const char* unknown = with_default ? "?" : nullptr;
  BOOL defaulted = FALSE;
  BOOL* report = with_default ? &defaulted : nullptr;
  int count = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, unknown, report);
  if (count <= 0) return std::string();
  std::string bytes(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), count, unknown, report);
  *used_default = defaulted != FALSE;
  return bytes;
}

}  // namespace

unsigned ConversionCodePageNumber() {
  return ConversionCodePage() == CodePage::kOem ? GetOEMCP() : GetACP();
}

std::wstring WideFromBytes(std::string_view bytes, unsigned code_page) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  int size = static_cast<int>(bytes.size());
  int count = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), count);
  return wide;
}

std::string BytesFromWide(std::wstring_view wide, unsigned code_page) {
  bool used_default;
  return Convert(wide, code_page, &used_default);
}

// The flag is checked, and the way back as well: not every code page reports the flag (UTF-8 has
// none to report).
bool ExactBytesFromWide(std::wstring_view wide, unsigned code_page, std::string* bytes) {
  bool used_default;
  *bytes = Convert(wide, code_page, &used_default);
  return !used_default && !bytes->empty() && WideFromBytes(*bytes, code_page) == wide;
}

std::wstring WideFromText(std::string_view text) {
  return WideFromBytes(text, ConversionCodePageNumber());
}

std::string TextFromWide(std::wstring_view wide) {
  return BytesFromWide(wide, ConversionCodePageNumber());
}

bool ExactTextFromWide(std::wstring_view wide, std::string* text) {
  return ExactBytesFromWide(wide, ConversionCodePageNumber(), text);
}
