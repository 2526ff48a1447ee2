// Preloaded into the job: unlinks the file named by VANISH_PATH right before every open of
// that name, as if another program had deleted it between the listing and the read.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);

static void VanishIfNamed(const char* path) {
  const char* target = getenv("VANISH_PATH");
  if (target && *target && strcmp(path, target) == 0) unlink(path);
}

static int Forward(const char* name, const char* path, int flags, va_list rest) {
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  VanishIfNamed(path);
  OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, name);
  return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int fd = Forward("open", path, flags, rest);
  va_end(rest);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int fd = Forward("open64", path, flags, rest);
  va_end(rest);
  return fd;
}
