// Reads lines "YYYYMMDD amount unit" on standard input and writes, one line each, the digits of
// DateAdd of the packed date: the other side of the differential test of date arithmetic.
#include <cstdint>
#include <iostream>
#include <string>

#include "dates/date_add.h"
#include "dates/packed_digits.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string date;
  int64_t amount = 0;
  std::string unit;
  while (std::cin >> date >> amount >> unit) {
    std::cout << UnpackDigits(DateAdd(PackDigits(date), static_cast<int32_t>(amount), unit))
              << '\n';
  }
  return 0;
}
