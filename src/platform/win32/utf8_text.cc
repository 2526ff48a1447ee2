/*
 * Re-encodes a job text as UTF-8, by way of UTF-16 in the conversion code page.
 */
#include "platform/utf8_text.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

std::string Utf8FromText(std::string_view text) {
  return BytesFromWide(WideFromText(text), CP_UTF8);
}
