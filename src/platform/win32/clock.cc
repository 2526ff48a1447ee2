/*
 * Windows side of the clock: local calendar time, a steady tick count and sleeping.
 */
#include "platform/clock.h"

#include <windows.h>

LocalTime LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.millisecond = now.wMilliseconds;
  return t;
}

int64_t SteadyMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }

// A negative wait becomes Sleep(0), which only gives up the rest of the thread's time slice.
void SleepMilliseconds(int milliseconds) { Sleep(milliseconds > 0 ? milliseconds : 0); }
