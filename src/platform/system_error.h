// The system's own code behind the suite's catch-all error number (75, kErrPathAccess). The suite's
// numbers are what is stored and shown; the run log shows this code beside a 75, so that it says
// what the system said.
#pragma once

#include <cstdint>
#include <string>

// The system's code behind the last error that a file operation of this thread returned (errno on
// POSIX, the Win32 error on Windows); 0 when that error had no system cause (a name holding a NUL,
// a counter that makes no sense). Read it right after the call that failed; it is worth showing
// beside a 75, which alone does not say what happened.
int32_t LastSystemError();

// The code as the system names it: "errno 5 EIO", "Win32 1117".
std::string SystemErrorName(int32_t code);

// For the back ends: keeps `code` as this thread's last system error and returns `number`.
int16_t WithSystemError(int16_t number, int32_t code);
// The same for 75.
int16_t PathAccessError(int32_t code = 0);
