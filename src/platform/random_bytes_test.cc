#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(RandomBytes, FillsTheWholeBufferAnewEachTime) {
  // Past the most that one call of the system's source gives (32 MiB less a byte, on Linux): a
  // short fill would leave zeros.
  std::vector<unsigned char> first((32 << 20) + 4096), second((32 << 20) + 4096);
  ASSERT_TRUE(RandomBytes(first.data(), first.size()));
  ASSERT_TRUE(RandomBytes(second.data(), second.size()));
  EXPECT_NE(first, second);
  for (size_t at = 0; at < first.size(); at += 4096)
    ASSERT_FALSE(std::all_of(first.begin() + at, first.begin() + at + 4096,
                             [](unsigned char b) { return b == 0; }))
        << "block at " << at;
}

TEST(RandomHex, TwoDigitsABytePerDraw) {
  const std::string a = RandomHex(16), b = RandomHex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(RandomHex(0), "");
}

}  // namespace
