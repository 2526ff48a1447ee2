/*
 * Moves today back six months, keeps the first three packed bytes (year and month) with the day
 * set to 01, and writes the result in ISO form.
 */
#include "dispatch/cut_off.h"

#include "dates/date_add.h"
#include "dates/packed_digits.h"

std::string CutOffDate(const std::string& today, DateDisplaySettings* display) {
  std::string shifted = DateAdd(PackDigits(today), -6, "m");
  std::string first_of_month = shifted.substr(0, 3) + PackDigits("01");
  return DateText(first_of_month, -1, "dma", display);
}
