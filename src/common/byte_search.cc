#include "common/byte_search.h"

#include <cstring>

size_t FindBytesByPairs(std::string_view text, size_t from, std::string_view needle) {
  const size_t m = needle.size();
  const size_t n = text.size();
  if (from > n || n - from < m) return std::string_view::npos;
  if (m < 3 || m > 255) return text.find(needle, from);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(needle.data());
  auto hash = [](const unsigned char* end) {
    return static_cast<unsigned char>((end[-1] << 4) ^ end[0]);
  };
  // ends[h]: the last position k (1 to m - 1) in the needle at which a pair hashing to h ends; 0
  // when none does. Pairs that collide keep the later end, the smaller move.
  unsigned char ends[256] = {};
  for (size_t k = 1; k < m; ++k) ends[hash(p + k)] = static_cast<unsigned char>(k);
  const size_t step = m - 1;
  size_t e = from + step;  // the window's last byte
  while (e < n) {
    size_t k = ends[hash(t + e)];
    if (k == 0) {
      e += step;
    } else if (k < step) {
      e += step - k;
    } else {
      if (std::memcmp(t + e - step, p, m) == 0) return e - step;
      ++e;
    }
  }
  return std::string_view::npos;
}

size_t FindBytes(std::string_view text, size_t from, std::string_view needle) {
#ifdef __GLIBC__
  const size_t m = needle.size();
  const size_t n = text.size();
  if (from > n || n - from < m) return std::string_view::npos;
  if (m == 0) return from;
  const void* found = memmem(text.data() + from, n - from, needle.data(), m);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data())
               : std::string_view::npos;
#else
  return FindBytesByPairs(text, from, needle);
#endif
}
