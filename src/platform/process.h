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
