// Conversions between the job's byte texts and UTF-16, in the process's conversion code page: the
// ANSI code page at start, the OEM code page once the session is loaded.
#pragma once

#include <string>
#include <string_view>

// The number of the code page in force (GetACP or GetOEMCP).
unsigned ConversionCodePageNumber();

std::wstring WideFromText(std::string_view text);
// A character the code page lacks becomes "?" (no best-fit look-alikes).
std::string TextFromWide(std::wstring_view wide);

// A name from the system as a text, only when the code page holds every character of it exactly:
// false for a name that would come back as "?" or as a look-alike (a best-fit letter), which would
// then name another file or none.
bool ExactTextFromWide(std::wstring_view wide, std::string* text);

// The same, for an explicit code page (CP_UTF8 included).
std::wstring WideFromBytes(std::string_view bytes, unsigned code_page);
std::string BytesFromWide(std::wstring_view wide, unsigned code_page);
bool ExactBytesFromWide(std::wstring_view wide, unsigned code_page, std::string* bytes);
