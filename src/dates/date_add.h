// Date arithmetic on packed dates over the Julian and Gregorian calendars.
#pragma once

#include <cstdint>
#include <string>

// Moves a packed date (YYYYMMDD) by `amount` days ("D"), months ("M") or years ("A"), unit letters
// in either case; any other unit adds nothing. The leap-year rule is chosen once from the start
// date: Julian up to 1582-10-04, Gregorian from 1582-10-05, and serves every month of the call.
// Month and year steps keep the day, cut to the last day of a shorter month. Results after
// 9999-12-31 become 9999-12-31, results before year 0 become 0000-01-01. An amount of 0 returns
// the date argument unchanged.
std::string DateAdd(const std::string& date, int32_t amount, const std::string& unit);
