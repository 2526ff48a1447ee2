#include "platform/random_bytes.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <climits>

bool RandomBytes(void* buffer, size_t size) {
  if (size > ULONG_MAX) return false;
  NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Negative NTSTATUS values mean failure, so only zero and above give true.
  return status >= 0;
}
