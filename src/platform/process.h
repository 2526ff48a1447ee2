#pragma once

#include <cstdint>
#include <string>

#include "platform/system_error.h"

// How a program run went.
struct ProgramOutcome {
  bool started = false;
  Error error;             // when not started: why (53 for a missing program)
  uint32_t exit_code = 0;  // when started: its exit code
  int signal = 0;          // POSIX: the signal that ended it, 0 when it exited
};

// Starts a program with no arguments, with the job's environment, current directory and console,
// and waits for it without a time limit.
ProgramOutcome RunProgram(const std::string& program);

// The number the system gives this process.
uint32_t CurrentProcessId();

// The memory allocator's setting for a process that runs a pool of short-lived threads, set once by
// the program's entry point before any thread starts. On glibc every thread's first allocation
// would otherwise make a heap of its own (a 64 MB reservation, several calls under the process's
// memory lock): a hundred readers started while documents are slow to open would spend more on
// that than on their first reads. Here all threads share two heaps. Elsewhere nothing changes.
void SetUpAllocatorForThreadPool();
