// PackDigits, UnpackDigits and ZeroPad over arbitrary texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dates/packed_digits.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string packed = PackDigits(text);
  // Two text bytes pack into one, and an odd last byte takes a byte of its own, so 5 bytes give 3.
  if (packed.size() != (text.size() + 1) / 2) Violation("packed length");
  for (unsigned char byte : packed) {
    if (byte < 0x80 || byte > 0xE3) Violation("packed byte out of range");
  }

  std::string digits = UnpackDigits(text);
  // Every byte of the text, whatever its value, must unpack to two digit characters.
  if (digits.size() != 2 * text.size()) Violation("unpacked length");
  if (digits.find_first_not_of("0123456789") != std::string::npos) Violation("unpacked non-digit");

  // Any text of an even number of digits comes back from its packed form.
  std::string even(text.substr(0, text.size() & ~size_t{1}));
  // Maps each byte onto a digit by its value modulo 10, so 'A' (65) becomes '5'.
  for (char& c : even) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
  if (UnpackDigits(PackDigits(even)) != even) Violation("digits do not come back");

  if (size >= 10) {
    double value;
    int16_t width;
    std::memcpy(&value, data, sizeof value);
    std::memcpy(&width, data + 8, sizeof width);
    // Keeps the low ten bits, so widths run from 0 to 1023 and are never negative.
    width = static_cast<int16_t>(width & 0x3FF);
    std::string padded = ZeroPad(value, width);
    if (padded.size() != static_cast<size_t>(width)) Violation("padded width");
    if (padded.find_first_not_of("0123456789") != std::string::npos) Violation("padded non-digit");
  }
  return 0;
}
