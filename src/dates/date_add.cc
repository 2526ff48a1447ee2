#include "dates/date_add.h"

#include <cmath>

#include "common/fold_upper.h"
#include "common/text_value.h"
#include "dates/packed_digits.h"

namespace {

constexpr double kGregorianFrom = 15821005;

bool IsLeapYear(int64_t year, bool gregorian) {
  if (year % 4 != 0) return false;
  return !gregorian || year % 100 != 0 || year % 400 == 0;
}

// A month number outside 1..12 (a start value that is no date) counts as 31 days long and rolls
// on to January or back to December, so that the loops below always end.
int64_t MonthLength(int64_t month, int64_t year, bool gregorian) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  if (month == 2 && IsLeapYear(year, gregorian)) return 29;
  return kDays[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whole part of a non-negative value, kept far enough inside int64_t for the sums below.
int64_t ClampedWhole(double value) {
  if (!(value > 0)) return 0;
  return value > 1e15 ? static_cast<int64_t>(1e15) : static_cast<int64_t>(value);
}

}  // namespace

std::string DateAdd(const std::string& date, int32_t amount, const std::string& unit) {
  if (amount == 0) return date;

  const double n = std::floor(TextValue(UnpackDigits(date)));
  int64_t day = ClampedWhole(std::fmod(n, 100));
  int64_t month = ClampedWhole(std::fmod(std::floor(n / 100), 100));
  int64_t year = ClampedWhole(std::floor(n / 10000));
  const bool gregorian = n >= kGregorianFrom;

  const std::string folded = FoldUpper(unit);
  const bool by_days = folded == "D";
  if (by_days) {
    day += amount;
  } else if (folded == "M") {
    month += amount;
    int64_t k = FloorDiv(month - 1, 12);
    year += k;
    month -= 12 * k;
  } else if (folded == "A") {
    year += amount;
  }

  // Once the year has left 0..9999 in the direction of travel it cannot come back, so the loops
  // stop there and the result saturates.
  if (amount > 0) {
    while (year <= 9999) {
      int64_t length = MonthLength(month, year, gregorian);
      if (day <= length) break;
      if (!by_days) {
        day = length;
        break;
      }
      day -= length;
      if (month >= 12) {
        month = 1;
        ++year;
      } else {
        ++month;
      }
    }
  } else {
    while (year >= 0 && day < 1) {
      if (month <= 1) {
        month = 12;
        --year;
      } else {
        --month;
      }
      day += MonthLength(month, year, gregorian);
    }
    if (!by_days && day > MonthLength(month, year, gregorian))
      day = MonthLength(month, year, gregorian);
  }

  if (year > 9999) return PackDigits("99991231");
  if (year < 0) return PackDigits("00000101");
  return PackDigits(ZeroPad(static_cast<double>(year * 10000 + month * 100 + day), 8));
}
