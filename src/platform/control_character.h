// Control characters in texts from outside (a file name, a value of a job file), which must never
// reach a terminal or a log line as they are: a line break or an escape sequence hidden in a name.
#pragma once

#include <cstddef>
#include <string_view>

// The length in bytes of the control character at the start of `text`: 1 for a C0 control (bytes
// 0x00 to 0x1F) or DEL (0x7F), 2 for a C1 control in UTF-8 (U+0080 to U+009F: 0xC2 followed by
// 0x80 to 0x9F), which some terminals obey as well; 0 for anything else, the empty text included.
// For a text in the conversion code page, where a byte is a character, look at one byte at a time.
size_t ControlCharacterLength(std::string_view text);
