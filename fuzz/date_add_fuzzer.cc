// DateAdd over arbitrary dates, amounts and units; a real date moved by a day count and back comes
// home. Input: 4 bytes of amount, then the unit NUL the date bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dates/date_add.h"
#include "dates/packed_digits.h"
#include "fuzz_support.h"

namespace {

bool IsLeap(int year, bool gregorian) {
  return year % 4 == 0 && (!gregorian || year % 100 != 0 || year % 400 == 0);
}

int DaysIn(int month, int year, bool gregorian) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year, gregorian) ? 29 : kDays[month - 1];
}

struct Ymd {
  int year, month, day;
};

Ymd Unpacked(const std::string& packed) {
  std::string digits = UnpackDigits(packed);
  return {std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)),
          std::stoi(digits.substr(6, 2))};
}

long Number(const Ymd& date) { return date.year * 10000L + date.month * 100L + date.day; }

std::string Packed(const Ymd& date) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08ld", Number(date));
  return PackDigits(digits);
}

// The rule of a call is chosen from its start date.
bool Gregorian(const Ymd& date) { return Number(date) >= 15821005; }

// A real date under the given leap-year rule.
bool IsRealDate(const Ymd& date, bool gregorian) {
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= DaysIn(date.month, date.year, gregorian);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t amount;
  std::memcpy(&amount, data, sizeof amount);
  std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string unit = TakeField(&input);
  const std::string date(input);

  std::string moved = DateAdd(date, amount, unit);
  if (amount == 0 && moved != date) Violation("amount 0 changed the date");
  if (amount != 0 && moved.size() != 4) Violation("result is no packed date");

  // The round trip, for a real start date (the first 8 bytes as digits) and a day count that lands
  // on a real date of years 1..9999 under the same calendar rule: the rule of the way back is
  // chosen from the landing date, so both must lie on the same side of 1582-10-05.
  if (date.size() < 4) return 0;
  std::string digits = UnpackDigits(date.substr(0, 4));
  Ymd start = Unpacked(PackDigits(digits));
  start.month = start.month % 12 + 1;
  start.year = start.year == 0 ? 1 : start.year;
  if (start.day == 0 || start.day > DaysIn(start.month, start.year, Gregorian(start)))
    start.day = 1 + start.day % DaysIn(start.month, start.year, Gregorian(start));
  if (!IsRealDate(start, Gregorian(start))) Violation("fuzz target built no real date");
  std::string from = Packed(start);
  int32_t days = amount % 4000000;
  if (days == 0) return 0;
  std::string there = DateAdd(from, days, "D");
  Ymd landing = Unpacked(there);
  // Year 0 and the saturated ends (0000-01-01, 9999-12-31) are outside the round trip.
  if (landing.year == 0 || Number(landing) == 99991231) return 0;
  // The call keeps its start's rule all the way: from a Julian start, 9100-02-29 is a real date.
  if (!IsRealDate(landing, Gregorian(start))) Violation("landed on no date");
  if (Gregorian(landing) != Gregorian(start)) return 0;
  if (DateAdd(there, -days, "d") != from) Violation("moved by days and back, not home");
  return 0;
}
