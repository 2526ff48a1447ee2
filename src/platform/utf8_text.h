#pragma once

#include <string>
#include <string_view>

// A text in the conversion code page as UTF-8, for files that are written in UTF-8 whatever the
// code page (the run log).
std::string Utf8FromText(std::string_view text);
