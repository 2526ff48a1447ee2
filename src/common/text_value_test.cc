/*
 * Tables of texts with their expected TextValue results cover the decimal forms, the '&' forms and
 * values out of range. RoundToInt16 is then checked on halves, on the clamp at both ends and on
 * NaN, and once more on values that come from TextValue. Finite results are compared with
 * EXPECT_DOUBLE_EQ, and infinities with exact equality.
 */
#include "common/text_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct ValueCase {
  std::string text;
  double value;
};

// The number stops at the first byte that does not fit: "1.2.3" stops at its second point, "4F2"
// at F (no exponent letter), and "- 7" at the blank after the sign.
TEST(TextValue, DecimalForms) {
  const ValueCase cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".", 0},
      {"E5", 0},
      {"42", 42},
      {" \t\r\n 42", 42},
      {"\v42", 0},  // only blanks, tabs, CR and LF are skipped
      {"+7", 7},
      {"-7", -7},
      {"- 7", 0},
      {"2.5", 2.5},
      {".5", 0.5},
      {"-.25", -0.25},
      {"5.", 5},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"3 4", 3},
      {"1E3", 1000},
      {"1e3", 1000},
      {"1D3", 1000},
      {"1d3", 1000},
      {"2.5E+2", 250},
      {"25E-1", 2.5},
      {"-1.5d-1", -0.15},
      {"4E", 4},  // an exponent letter without digits ends the
                  // number
      {"4E+", 4},
      {"4F2", 4},
      {"007", 7},
  };
  for (const ValueCase& c : cases)
    EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << '"' << c.text << '"';
}

// "&HG1" stops at G at once and gives 0; "&B102" stops at 2, giving binary 10 = 2; "&O8" has no
// octal digit and gives 0.
TEST(TextValue, OtherBases) {
  const ValueCase cases[] = {
      {"&H1F", 31}, {"&hff", 255},  {"&HfF", 255}, {"&H", 0},         {"&HG1", 0}, {"&H1G", 1},
      {"&O17", 15}, {"&o17", 15},   {"&Q17", 15},  {"&q777", 511},    {"&O8", 0},  {"&O78", 7},
      {"&B101", 5}, {"&b11", 3},    {"&B102", 2},  {"&17", 15},       {"&8", 0},   {"&", 0},
      {"&X1", 0},   {"  &H10", 16}, {"\t&B1", 1},  {"&H7FFF", 32767},
  };
  for (const ValueCase& c : cases)
    EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextValue, OutOfRangeKeepsItsSign) {
  EXPECT_EQ(TextValue("1E400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextValue("-1D400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextValue("1E-400"), 0.0);
  // A long run of digits with no exponent is large, not zero.
  EXPECT_EQ(TextValue(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextValue("-" + std::string(400, '9') + ".5"),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextValue("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(TextValue(std::string(400, '9') + "E-800"), 0.0);
  EXPECT_DOUBLE_EQ(TextValue(std::string(400, '9') + "E-500"), 1E-100);
  EXPECT_DOUBLE_EQ(TextValue(std::string(300, '0') + "5"), 5);
}

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; 32767.5 rounds to 32768 and is
// then clamped, and -32768.5 rounds to -32768.
TEST(RoundToInt16, HalvesGoToTheEvenNeighbourAndTheRangeIsClamped) {
  const struct {
    double value;
    int16_t stored;
  } cases[] = {
      {0, 0},
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {2.4999, 2},
      {2.5001, 3},
      {-0.4, 0},
      {32767, 32767},
      {32767.4, 32767},
      {32767.5, 32767},
      {32768, 32767},
      {99999, 32767},
      {-32768, -32768},
      {-32768.5, -32768},
      {-40000, -32768},
      {std::numeric_limits<double>::infinity(), 32767},
      {-std::numeric_limits<double>::infinity(), -32768},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt16(c.value), c.stored) << c.value;
}

TEST(RoundToInt16, OfTextValue) {
  // &HFFFF reads as 65535, not -1, so it is clamped to 32767; 6.5 goes to the even 6.
  EXPECT_EQ(RoundToInt16(TextValue("&HFFFF")), 32767);
  EXPECT_EQ(RoundToInt16(TextValue("-1E10")), -32768);
  EXPECT_EQ(RoundToInt16(TextValue("6.5")), 6);
}

}  // namespace
