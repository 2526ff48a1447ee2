// The console screen buffer that the job prints into.
#pragma once

#include <windows.h>

#include <cstdint>

// The active screen buffer of the process's console ("CONOUT$", whatever standard output is),
// opened on first use; INVALID_HANDLE_VALUE when the process has no console.
HANDLE ConsoleOutput();

// Opens "CONOUT$" afresh, so that printing goes to the screen buffer that is active now.
void ConsoleReopen();

// The console writes made so far, each a call to the console (a round trip to its server under
// Wine): for measuring how the printing is batched.
uint64_t ConsoleWriteCalls();
