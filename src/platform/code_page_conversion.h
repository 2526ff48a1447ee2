// Conversions between the job's byte texts (in the conversion code page) and the operating system's
// texts: UTF-8 on POSIX, UTF-16 on Windows. A character the code page lacks becomes "?".
#pragma once

#include <string>
#include <string_view>

// Byte text to the system's narrow form (UTF-8). On Windows, see the win32 back end for UTF-16.
std::string TextToSystem(std::string_view text);
std::string TextFromSystem(std::string_view system_text);
