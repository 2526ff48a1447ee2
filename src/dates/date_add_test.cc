#include "dates/date_add.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dates/packed_digits.h"

namespace {

struct AddCase {
  const char* start;  // YYYYMMDD
  int32_t amount;
  const char* unit;
  const char* result;  // YYYYMMDD
};

std::string Add(const std::string& start, int32_t amount, const std::string& unit) {
  return UnpackDigits(DateAdd(PackDigits(start), amount, unit));
}

TEST(DateAdd, CalendarTable) {
  const AddCase cases[] = {
      {"20240331", -6, "m", "20230930"},
      {"20240831", -6, "m", "20240229"},
      {"20240131", 1, "M", "20240229"},
      {"20230131", 1, "M", "20230228"},
      {"20240229", 1, "A", "20250228"},
      {"20240229", -1, "A", "20230228"},
      {"20241231", 1, "D", "20250101"},
      {"20240115", 100, "D", "20240424"},
      {"20240115", -400, "D", "20221211"},
      {"20240301", -1, "D", "20240229"},
      {"20000301", -1, "d", "20000229"},
      {"19000301", -1, "D", "19000228"},
      // Gregorian rule from a start after the switch, Julian before it.
      {"17000301", -1, "D", "17000228"},
      {"15000301", -1, "D", "15000229"},
      // The rule of the start date serves every month of the call, on both sides of the switch.
      {"15000229", 200, "A", "17000229"},
      {"17000228", -200, "A", "15000228"},
      {"15821004", 42882, "D", "17000229"},
      {"15821005", 42881, "D", "17000301"},
      {"17000301", -73050, "D", "15000228"},
      {"16000301", -1, "D", "16000229"},
      {"17001231", -364, "D", "17000101"},  // 1700 is no leap year here
      // October 1582 has 31 days and no date is skipped.
      {"15821004", 1, "D", "15821005"},
      {"15821015", -1, "D", "15821014"},
      {"15821001", 30, "D", "15821031"},
      // Month steps keep the day and cut it to a shorter month, in both directions.
      {"20240531", -3, "M", "20240229"},
      {"20240131", -2, "M", "20231130"},
      {"20240115", -13, "m", "20221215"},
      {"20240115", 23, "M", "20251215"},
      {"20240115", 24, "M", "20260115"},
      // Other units add nothing.
      {"20240115", 5, "X", "20240115"},
      {"20240115", 5, "", "20240115"},
      {"20240115", 5, "DD", "20240115"},
      {"20240115", -5, " D", "20240115"},
      // Saturation at both ends.
      {"99991231", 1, "D", "99991231"},
      {"99900615", 10, "A", "99991231"},
      {"99991201", 1, "M", "99991231"},
      {"20240115", 2147483647, "D", "99991231"},
      {"20240115", 2147483647, "M", "99991231"},
      {"00000101", -1, "D", "00000101"},
      {"00010315", -2, "A", "00000101"},
      {"00050101", -2147483647 - 1, "D", "00000101"},
      {"00050101", -2147483647 - 1, "M", "00000101"},
      // Year 0 itself is a date (Julian leap year).
      {"00000301", -1, "D", "00000229"},
  };
  for (const AddCase& c : cases) {
    EXPECT_EQ(Add(c.start, c.amount, c.unit), c.result)
        << c.start << " " << c.amount << " " << c.unit;
  }
}

TEST(DateAdd, ZeroAmountReturnsTheArgumentByteForByte) {
  const std::string arguments[] = {PackDigits("20240115"), "", "abc", PackDigits("20241399")};
  for (const std::string& date : arguments) {
    EXPECT_EQ(DateAdd(date, 0, "D"), date);
    EXPECT_EQ(DateAdd(date, 0, "X"), date);
  }
}

TEST(DateAdd, ValuesThatAreNoDatesStillEnd) {
  // Whatever comes out is no date, but it is a packed value and the call returns.
  const AddCase cases[] = {
      {"20241315", 20, "D", "20250104"},  // month 13 counts 31 days and rolls on to January
      {"20240000", -1, "D", "20231230"},  // month 0 rolls back to December
      {"20240299", 1, "A", "20250228"},
      {"202401", 1, "D", "00202402"},  // a three-byte value reads as the number 202401
  };
  for (const AddCase& c : cases) {
    EXPECT_EQ(Add(c.start, c.amount, c.unit), c.result)
        << c.start << " " << c.amount << " " << c.unit;
  }
  EXPECT_EQ(UnpackDigits(DateAdd("", 1, "D")), "00000001");
}

}  // namespace
