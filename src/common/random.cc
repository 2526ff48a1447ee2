/*
 * Keeps one 64-bit state for the process; RandomSeed copies the bits of the seed's double into it,
 * and Next advances it on each call.
 */
#include "common/random.h"

#include <cstdint>
#include <cstring>

#include "platform/system_seam.h"

namespace {

uint64_t g_state = 0x9E3779B97F4A7C15ull;

// splitmix64: every seed gives a full-quality sequence.
uint64_t Next() {
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

double TimeOfDaySeed(const LocalTime& now) {
  double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.millisecond / 1000.0;
  return 100.0 * seconds;
}

void RandomSeed(double seed) {
  uint64_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  g_state = bits;
}

void RandomReseedNow() { RandomSeed(TimeOfDaySeed(Seam().reseed_time())); }

// The shift keeps the top 53 bits, a double's mantissa width, so each draw is exact and below 1.
double RandomDraw() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
