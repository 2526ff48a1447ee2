#pragma once

#include <cstdint>
#include <string>

// How a program run went.
struct ProgramOutcome {
  bool started = false;
  int16_t error = 0;         // when not started: the error number (53 for a missing program)
  int32_t system_error = 0;  // and the system's own code behind it (system_error.h)
  uint32_t exit_code = 0;    // when started: its exit code
  int signal = 0;            // POSIX: the signal that ended it, 0 when it exited
};

// Starts a program with no arguments, with the job's environment, current directory and console,
// and waits for it without a time limit.
ProgramOutcome RunProgram(const std::string& program);

// The number the system gives this process.
uint32_t CurrentProcessId();
