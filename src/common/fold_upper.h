#pragma once

#include <string>
#include <string_view>

// The suite's upper-casing: a-z and the seven DOS Latin letters with a capital in code pages
// 437/850.
char FoldUpperByte(char c);
std::string FoldUpper(std::string_view text);

// Equal after FoldUpper, byte for byte and of the same length.
bool FoldedEqual(std::string_view a, std::string_view b);
