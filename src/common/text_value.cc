/*
 * Turns a text into a number. After leading blanks, a '&' leads to BasedValue, which reads an
 * integer in base 16, 8 or 2. Otherwise the decimal number is gathered into the form
 * std::from_chars accepts, which means dropping a '+', writing a D exponent as e and leaving out
 * an exponent that has no digits. When from_chars reports out of range, DecimalMagnitude decides
 * from the digits alone whether the value was huge or tiny. RoundToInt16 then stores such a double
 * into the 16-bit range.
 */
#include "common/text_value.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits from `i` until a byte that is no hex digit, or a digit not below `base`. For
// example, "1F" in base 16 gives 1*16+15 = 31, and "78" in base 8 stops at the 8 and gives 7. No
// digits give 0.
double BasedValue(std::string_view text, size_t i, int base) {
  double value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    value = value * base + digit;
  }
  return value;
}

// For a number gathered as [-]digits[.digits][e[sign]digits] that is out of range: the power of ten
// of its first significant digit, plus one. Positive for a huge value, not above 0 for a tiny one.
long long DecimalMagnitude(const std::string& number) {
  size_t e = number.find('e');
  std::string_view mantissa = std::string_view(number).substr(0, e);
  long long magnitude = 0;
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  // Skipping the sign and leading zeros, "00123" gives 5-2 = 3, since 123 is 1.23e2. A whole part
  // of zeros only falls to the fraction, where "0001" gives -3, since 0.0001 is 1e-4.
  size_t first = whole.find_first_not_of("-0");
  if (first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first);
  } else if (point != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(point + 1);
    size_t nonzero = fraction.find_first_not_of('0');
    magnitude = nonzero == std::string_view::npos ? 0 : -static_cast<long long>(nonzero);
  }
  if (e != std::string::npos) {
    // An 'e' is only appended together with at least one digit, so a byte always follows it.
    bool minus = number[e + 1] == '-';
    long long exponent = 0;
    for (size_t i = e + 1; i < number.size(); ++i)
      if (IsDigit(number[i]) && exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    magnitude += minus ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

double TextValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  if (i < text.size() && text[i] == '&') {
    ++i;
    if (i >= text.size()) return 0;
    switch (text[i]) {
      case 'H':
      case 'h':
        return BasedValue(text, i + 1, 16);
      case 'O':
      case 'o':
      case 'Q':
      case 'q':
        return BasedValue(text, i + 1, 8);
      case 'B':
      case 'b':
        return BasedValue(text, i + 1, 2);
      default:
        // "&" followed directly by a digit reads octal from that digit, so "&17" gives 15; "&X1"
        // gives 0 because X is no digit.
        return BasedValue(text, i, 8);
    }
  }

  // Gather the number in the form from_chars reads: [-]digits[.digits][e[sign]digits].
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  size_t mantissa_digits = 0;
  while (i < text.size() && IsDigit(text[i])) number += text[i++], ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && IsDigit(text[i])) number += text[i++], ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    size_t exponent_digits = 0;
    while (j < text.size() && IsDigit(text[j])) exponent += text[j++], ++exponent_digits;
    // "4E" and "4E+" keep only the mantissa and read as 4.
    if (exponent_digits > 0) number += exponent;
  }
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // On out of range, from_chars leaves `value` untouched, so it is set here: "1E400" has magnitude
  // 1+400 = 401, which gives infinity.
  if (error == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero, with the sign of the text.
    bool negative = number[0] == '-';
    value = DecimalMagnitude(number) > 0 ? HUGE_VAL : 0.0;
    if (negative) value = -value;
  }
  return value;
}

int16_t RoundToInt16(double value) {
  if (std::isnan(value)) return 0;
  double r = std::nearbyint(value);  // the default rounding mode sends halves to the even neighbour
  // Infinities round to themselves and land in these two clamps.
  if (r < -32768.0) return -32768;
  if (r > 32767.0) return 32767;
  return static_cast<int16_t>(r);
}
