#include "platform/code_page_conversion.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

// The portable narrow form is UTF-8 on both systems; the Windows back end itself works in UTF-16.
std::string TextToSystem(std::string_view text) {
  return BytesFromWide(WideFromText(text), CP_UTF8);
}

std::string TextFromSystem(std::string_view system_text) {
  return TextFromWide(WideFromBytes(system_text, CP_UTF8));
}

bool ExactTextFromSystem(std::string_view system_text, std::string* text) {
  text->clear();
  if (system_text.empty()) return true;
  std::wstring wide = WideFromBytes(system_text, CP_UTF8);
  std::string back;
  return ExactBytesFromWide(wide, CP_UTF8, &back) && back == system_text &&
         ExactTextFromWide(wide, text);
}
