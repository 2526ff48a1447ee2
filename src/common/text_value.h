#pragma once

#include <cstdint>
#include <string_view>

// The numeric value of a text: leading blanks, tabs, CR and LF skipped; sign, digits, decimal
// point, exponent (E or D); "&H", "&O", "&Q", "&B" and "&digits" for other bases. No number gives
// 0.
double TextValue(std::string_view text);

// A value stored into a 16-bit field: nearest whole number, a half to the even neighbour, clamped
// to -32768..32767 (NaN gives 0).
int16_t RoundToInt16(double value);
