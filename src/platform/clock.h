#pragma once

#include <cstdint>

struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

LocalTime LocalNow();

// Milliseconds of a steady clock, for bounding waits.
int64_t SteadyMilliseconds();
void SleepMilliseconds(int milliseconds);
