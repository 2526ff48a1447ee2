// Preloaded into a program: every open of a name ending in ".xml" (any letter case) waits 1 ms
// first (LATENCY_US microseconds when set), like a file on a network share, where each open costs a
// round trip.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

// Sleeps only for paths whose last four characters are ".xml" in any case; LATENCY_US=2500, for
// example, gives 0 seconds and 2,500,000 nanoseconds, and an unset or empty setting gives 1000 us.
static void WaitIfDocument(const char* path) {
  size_t n = strlen(path);
  if (n < 4 || strcasecmp(path + n - 4, ".xml") != 0) return;
  const char* setting = getenv("LATENCY_US");
  long us = setting && *setting ? atol(setting) : 1000;
  struct timespec delay = {us / 1000000, (us % 1000000) * 1000};
  // When a signal interrupts the sleep, nanosleep writes the time still left back into delay, so
  // the loop sleeps only the remainder.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

// The mode argument is present only when O_CREAT or O_TMPFILE is set, so reading it in other cases
// would fetch an argument the caller never passed; 0 is passed on instead.
static mode_t ModeOf(int flags, va_list rest) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
}

// Each function takes the library's own name, waits, then forwards to the next definition after
// this one, found through dlsym(RTLD_NEXT).
#define SHIM_OPEN(name)                                                \
  int name(const char* path, int flags, ...) {                         \
    va_list rest;                                                      \
    va_start(rest, flags);                                             \
    mode_t mode = ModeOf(flags, rest);                                 \
    va_end(rest);                                                      \
    WaitIfDocument(path);                                              \
    return ((OpenFunction)dlsym(RTLD_NEXT, #name))(path, flags, mode); \
  }

#define SHIM_OPENAT(name)                                                        \
  int name(int folder, const char* path, int flags, ...) {                       \
    va_list rest;                                                                \
    va_start(rest, flags);                                                       \
    mode_t mode = ModeOf(flags, rest);                                           \
    va_end(rest);                                                                \
    WaitIfDocument(path);                                                        \
    return ((OpenAtFunction)dlsym(RTLD_NEXT, #name))(folder, path, flags, mode); \
  }

// Both the plain names and the 64 names are replaced, because a program may call either.
SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)
