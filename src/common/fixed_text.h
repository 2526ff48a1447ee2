#pragma once

#include <string>
#include <string_view>

// A fixed text of `width` bytes: a longer text keeps its first bytes, a shorter one is filled with
// blanks.
std::string FixedText(std::string_view text, size_t width);

// Blank (0x20 only) trimming.
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimLeadingBlanks(std::string_view text);
std::string_view TrimTrailingBlanks(std::string_view text);
