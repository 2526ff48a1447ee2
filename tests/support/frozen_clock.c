/* A shared library for LD_PRELOAD that stops the wall clock of a test's programs at the moment
   FROZEN_CLOCK_AT gives (seconds since 1970 in UTC, optionally with a fraction: "1773136800.000"),
   so that two runs can start at the same time of day on two dates. Other clocks (the steady one
   that bounds waits) run on. Without FROZEN_CLOCK_AT the wall clock is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static int Frozen(struct timespec* at) {
  const char* text = getenv("FROZEN_CLOCK_AT");
  if (text == NULL || *text == '\0') return 0;
  char* end = NULL;
  long double seconds = strtold(text, &end);
  at->tv_sec = (time_t)seconds;
  at->tv_nsec = (long)((seconds - (long double)at->tv_sec) * 1e9L + 0.5L);
  if (at->tv_nsec >= 1000000000L) {
    at->tv_sec += 1;
    at->tv_nsec -= 1000000000L;
  }
  return 1;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  if ((clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && Frozen(now)) return 0;
  int (*real)(clockid_t, struct timespec*) =
      (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return real(clock, now);
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  struct timespec at;
  // The C library declares `now` never null, but a caller may pass null all the same (it asks for
  // the zone alone); the copy keeps the compiler from dropping the check.
  struct timeval* volatile out = now;
  if (out != NULL && Frozen(&at)) {
    now->tv_sec = at.tv_sec;
    now->tv_usec = at.tv_nsec / 1000;
    return 0;
  }
  int (*real)(struct timeval*, void*) =
      (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
  return real(now, zone);
}

time_t time(time_t* out) {
  struct timespec at;
  if (!Frozen(&at)) clock_gettime(CLOCK_REALTIME, &at);
  if (out != NULL) *out = at.tv_sec;
  return at.tv_sec;
}
