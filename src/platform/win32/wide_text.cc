#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>

#include "common/code_page.h"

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
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  int size = static_cast<int>(wide.size());
  // UTF-8 and the other code pages that take no default character refuse these flags.
  bool plain = code_page == CP_UTF8 || code_page == CP_UTF7 || code_page >= 50000;
  DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* unknown = plain ? nullptr : "?";
  int count =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, unknown, nullptr);
  if (count <= 0) return std::string();
  std::string bytes(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), count, unknown, nullptr);
  return bytes;
}

std::wstring WideFromText(std::string_view text) {
  return WideFromBytes(text, ConversionCodePageNumber());
}

std::string TextFromWide(std::wstring_view wide) {
  return BytesFromWide(wide, ConversionCodePageNumber());
}
