/*
 * Draws `size` random bytes and spells each one as two lower-case hexadecimal digits.
 */
#include <vector>

#include "platform/random_bytes.h"

std::string RandomHex(size_t size) {
  std::vector<unsigned char> bytes(size);
  if (!RandomBytes(bytes.data(), size)) return std::string();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    // The high four bits come first: byte 0x3c gives "3c".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}
