// Conversions between the job's byte texts (in the conversion code page) and the operating system's
// texts: UTF-8 on POSIX, UTF-16 on Windows. A character the code page lacks becomes "?".
#pragma once

#include <string>
#include <string_view>

// Byte text to the system's narrow form (UTF-8). On Windows, see the win32 back end for UTF-16.
std::string TextToSystem(std::string_view text);
std::string TextFromSystem(std::string_view system_text);

// A name from the system as a text, only when it converts both ways unchanged: false for a name
// that would come back as "?" or as another character (bytes that are not UTF-8, a character the
// code page lacks), which would then name another file or none.
bool ExactTextFromSystem(std::string_view system_text, std::string* text);
