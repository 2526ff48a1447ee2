// What a failed operation says: the suite's error number and the system's own code behind it. The
// suite's numbers are what is stored and shown; the run log shows the system's code beside each of
// them, so that it says what the system said.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/error_numbers.h"

// The outcome of an operation that can fail, returned by the call that failed: nothing is kept
// aside for later. `system` is the system's code (errno on POSIX, the Win32 error on Windows); 0
// where the failure had no system cause (a name holding a NUL, a counter that makes no sense) or
// where there was none. A bare number converts to an Error without a system code.
struct [[nodiscard]] Error {
  int16_t number = kErrNone;  // the suite's error number, kErrNone for success
  int32_t system = 0;

  constexpr Error() = default;
  constexpr Error(int16_t number_in, int32_t system_in = 0)  // NOLINT: implicit by design
      : number(number_in), system(number_in == kErrNone ? 0 : system_in) {}

  // True for a failure.
  constexpr explicit operator bool() const { return number != kErrNone; }
  friend constexpr bool operator==(const Error& error, int16_t number) {
    return error.number == number;
  }
  friend constexpr bool operator==(const Error&, const Error&) = default;
};

// For the tests' messages, and defined with them: "75 (system 40)".
void PrintTo(const Error& error, std::ostream* out);

// The code as the system names it: "errno 5 EIO", "Win32 1117".
std::string SystemErrorName(int32_t code);

// 75 with the system's code behind it.
constexpr Error PathAccessError(int32_t code = 0) { return Error(kErrPathAccess, code); }
