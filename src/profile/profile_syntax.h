// Profile file syntax shared by the reader and the writer.
#pragma once

#include <string_view>

// The line cut at its first ";".
std::string_view CutComment(std::string_view line);

// For a cut line whose first non-blank character is "[": the section name, blanks trimmed.
std::string_view HeaderName(std::string_view cut_line);

// Names match when, blanks trimmed and folded to upper case, they are the same bytes.
bool NamesMatch(std::string_view file_name, std::string_view requested);
