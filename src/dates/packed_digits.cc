/*
 * Converts between digit text and packed bytes of two digits each, and writes a number as a fixed
 * number of zero-padded digits.
 */
#include "dates/packed_digits.h"

#include <cmath>
#include <cstdio>

#include "common/fixed_text.h"

namespace {

// Any non-digit counts as 0, so the dashes of "2024-01-05" pack as zeros.
int DigitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

}  // namespace

std::string PackDigits(std::string_view text) {
  const size_t length = text.size();
  std::string_view trimmed = TrimBlanks(text);
  // One "0" for each trimmed blank keeps the original length: " 12 4" trims to "12 4" and becomes
  // "012 4", packed as 01 20 4.
  std::string work(length - trimmed.size(), '0');
  work += trimmed;
  std::string packed((length + 1) / 2, '\0');
  for (size_t i = 0; i < packed.size(); ++i) {
    int high = DigitValue(work[2 * i]);  // inner blanks fall to 0 like any non-digit
    // With an odd length the last byte gets 0 as its low digit: "123" packs as 12 and 30.
    int low = 2 * i + 1 < length ? DigitValue(work[2 * i + 1]) : 0;
    // The pair is at most 99, so it fits the low seven bits under the high bit.
    packed[i] = static_cast<char>(128 | (10 * high + low));
  }
  return packed;
}

std::string UnpackDigits(std::string_view packed) {
  std::string digits;
  digits.reserve(2 * packed.size());
  for (char byte : packed) {
    int value = (static_cast<unsigned char>(byte) & 127) % 100;
    digits += static_cast<char>('0' + value / 10);
    digits += static_cast<char>('0' + value % 10);
  }
  return digits;
}

std::string ZeroPad(double value, int16_t width) {
  if (width <= 0) return {};
  // nearbyint rounds in the current rounding mode, halves to even by default; the sign is dropped
  // and a non-finite value writes as 0.
  double whole = std::isfinite(value) ? std::fabs(std::nearbyint(value)) : 0.0;
  char digits[400];
  int n = std::snprintf(digits, sizeof digits, "%.0f", whole);
  std::string padded(width, '0');
  padded.append(digits, n > 0 ? n : 0);
  // Taking the last `width` characters keeps the leading zeros and cuts any excess leading digits.
  return padded.substr(padded.size() - width);
}
