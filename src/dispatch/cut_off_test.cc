/*
 * Checks that the cut-off lands on the first of the month six months back, across year boundaries,
 * and reads no display settings.
 */
#include "dispatch/cut_off.h"

#include <gtest/gtest.h>

#include <string>

#include "dates/packed_digits.h"

namespace {

TEST(CutOffDate, FirstDayOfTheMonthSixMonthsBack) {
  struct Case {
    const char* today;
    const char* cut_off;
  } const cases[] = {
      {"20240831", "2024-02-01"},
      {"20240701", "2024-01-01"},
      {"20240630", "2023-12-01"},
      {"20240115", "2023-07-01"},
  };
  for (const Case& c : cases) {
    // A Nuro.ini in a missing folder cannot matter, since the ISO form never loads the settings.
    DateDisplaySettings display{"missing-folder/Nuro.ini"};
    EXPECT_EQ(CutOffDate(c.today, &display), c.cut_off) << c.today;
    EXPECT_FALSE(display.loaded) << "the ISO form reads no display settings";
  }
}

TEST(CutOffDate, EveryMonthOfAYearFromItsFirstAndItsLastDay) {
  // One default object is shared by every call; the ISO form leaves it unread.
  DateDisplaySettings display;
  // 2023 is no leap year, so August 31 moves back to February 28 before the day is replaced.
  const char* const last_days[] = {"31", "28", "31", "30", "31", "30",
                                   "31", "31", "30", "31", "30", "31"};
  for (int month = 1; month <= 12; ++month) {
    const std::string mm = ZeroPad(month, 2);
    // E.g. March gives back 9 in 2022, August gives back 2 in 2023.
    const int back = month > 6 ? month - 6 : month + 6;
    const std::string expected = (month > 6 ? "2023-" : "2022-") + ZeroPad(back, 2) + "-01";
    EXPECT_EQ(CutOffDate("2023" + mm + "01", &display), expected) << "first of " << mm;
    EXPECT_EQ(CutOffDate("2023" + mm + last_days[month - 1], &display), expected)
        << "last of " << mm;
    // The 31st of every month, valid or not, gives the same result, since the day is replaced
    // after the shift.
    EXPECT_EQ(CutOffDate("2023" + mm + "31", &display), expected) << "31st of " << mm;
  }
}

}  // namespace
