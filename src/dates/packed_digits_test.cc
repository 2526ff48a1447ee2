#include "dates/packed_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct PackCase {
  std::string text;
  std::string packed;
};

TEST(PackDigits, TrimsAlignsAndPairs) {
  const PackCase cases[] = {
      {"20240105", "\x94\x98\x81\x85"},
      {"01", "\x81"},
      {"", ""},
      {"  ", "\x80"},
      // Trimmed to "12 4", right-aligned in five characters, inner blank as 0: 01204.
      {" 12 4", "\x81\x94\xA8"},
      // A trailing blank is trimmed too, so the digits move right: 0123.
      {"123 ", "\x81\x97"},
      // Odd length: the last digit takes the tens place of its byte.
      {"123", "\x8C\x9E"},
      // Dashes count as 0: the pairs 20, 24, "-0", "1-", 05 give 20 24 0 10 5.
      {"2024-01-05", "\x94\x98\x80\x8A\x85"},
      // Only blanks are trimmed: a tab stays and counts as 0.
      {"\t9", "\x89"},
      {"99", "\xE3"},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(PackDigits(c.text), c.packed) << "text \"" << c.text << "\"";
  }
}

TEST(UnpackDigits, LowSevenBitsAsTwoDigits) {
  const PackCase cases[] = {
      {"20240105", "\x94\x98\x81\x85"},
      {"012040", "\x81\x94\xA8"},
      {"1230", "\x8C\x9E"},
      {"53", "5"},     // no high bit: the byte's own value
      {"00", "\xE4"},  // 100 keeps its last two digits
      {"27", "\xFF"},  // 127
      {"00", "\x80"},
      {"", ""},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(UnpackDigits(c.packed), c.text) << "expected " << c.text;
  }
}

TEST(PackDigits, EveryPairRoundTrips) {
  for (int pair = 0; pair < 100; ++pair) {
    std::string text = ZeroPad(pair, 2);
    std::string packed = PackDigits(text);
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 128 + pair);
    EXPECT_EQ(UnpackDigits(packed), text);
  }
}

TEST(ZeroPad, WidthDigitsAndRounding) {
  struct Case {
    double value;
    int16_t width;
    std::string text;
  } const cases[] = {
      {20240105, 8, "20240105"}, {42, 8, "00000042"}, {123456789, 8, "23456789"},
      {-42, 5, "00042"},         {42, 0, ""},         {0, 3, "000"},
      {2.5, 3, "002"},           {3.5, 3, "004"},     {2.4, 3, "002"},
      {2.6, 3, "003"},           {-2.5, 3, "002"},    {99999999, 8, "99999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZeroPad(c.value, c.width), c.text) << c.value << " width " << c.width;
  }
}

}  // namespace
