// Packed digits: two decimal digits per byte, the high bit of every byte set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A digit text into (length + 1) / 2 packed bytes; blanks at the ends are trimmed and the rest
// right-aligned with "0", inner blanks count as "0", any other non-digit as 0.
std::string PackDigits(std::string_view text);

// Packed bytes back into a digit text of two characters per byte; the high bit is ignored.
std::string UnpackDigits(std::string_view packed);

// A whole number as exactly `width` digits: no sign, leading zeros, leading digits cut when too
// long. A value that is not whole is first rounded to the nearest, a half to the even neighbour.
std::string ZeroPad(double value, int16_t width);
