/*
 * WithSystemError keeps the system code for the calling thread and returns the suite's number
 * unchanged; LastSystemError reads that code back.
 */
#include "platform/system_error.h"

#include "platform/error_numbers.h"

namespace {

thread_local int32_t g_last_system_error = 0;

}  // namespace

int32_t LastSystemError() { return g_last_system_error; }

int16_t WithSystemError(int16_t number, int32_t code) {
  g_last_system_error = code;
  return number;
}

int16_t PathAccessError(int32_t code) { return WithSystemError(kErrPathAccess, code); }
