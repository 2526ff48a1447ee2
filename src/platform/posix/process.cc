/*
 * Runs a program by its path and waits for it to end, reporting whether it started and then its
 * exit code or the signal that stopped it. The path goes through NativePath first, so backslashes
 * and letter case resolve as they do for every other file. The file also gives the process id and
 * caps glibc's malloc arenas for a thread pool.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"

extern char** environ;

ProgramOutcome RunProgram(const std::string& program) {
  ProgramOutcome outcome;
  std::string native;
  if (program.empty() || !NativePath(program, &native)) {
    outcome.error = kErrFileNotFound;
    return outcome;
  }
  // Flushed first, so that what the job has already written comes ahead of the child's output.
  ConsoleFlush();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The job ignores interrupts; the program it starts gets the default handling back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {native.data(), nullptr};
  pid_t child;
  // posix_spawn returns the error number rather than setting errno, so `started` goes straight to
  // ErrorFromErrno.
  int started = posix_spawn(&child, native.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    outcome.error = ErrorFromErrno(started, native);
    return outcome;
  }
  outcome.started = true;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void SetUpAllocatorForThreadPool() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 2);
#endif
}
