// Random bytes from the system's own source, for ids and keys that must not repeat across runs,
// processes, containers and machines.
#pragma once

#include <cstddef>
#include <string>

// Fills `buffer` with `size` bytes of the system's random source. False when it gives none; the
// buffer is then not to be used.
bool RandomBytes(void* buffer, size_t size);

// `size` random bytes as 2 x `size` lower-case hexadecimal digits; empty when the source gives
// none.
std::string RandomHex(size_t size);
