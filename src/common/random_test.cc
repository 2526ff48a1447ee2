/*
 * Checks that one seed always gives one sequence, that draws stay in [0, 1) and spread across it,
 * and that TimeOfDaySeed counts hundredths of seconds since midnight whatever the date. The tests
 * share the generator's process-wide state and reseed it before they draw.
 */
#include "common/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<double> Draws(double seed, int count) {
  RandomSeed(seed);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(RandomDraw());
  return out;
}

TEST(Random, SameSeedSameSequence) {
  std::vector<double> first = Draws(4321.5, 50);
  EXPECT_EQ(Draws(4321.5, 50), first);
  EXPECT_NE(Draws(4321.6, 50), first);
  // The sequence moves on between draws.
  EXPECT_NE(first[0], first[1]);
}

TEST(Random, DrawsLieInTheUnitInterval) {
  // 8639999 is the seed of 23:59:59.990, 86399.99 seconds times 100.
  for (double seed : {0.0, 1.0, 100.0, 8639999.0}) {
    RandomSeed(seed);
    double low = 1, high = 0;
    for (int i = 0; i < 20000; ++i) {
      double d = RandomDraw();
      ASSERT_GE(d, 0.0);
      ASSERT_LT(d, 1.0);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    // Spread over the interval, whatever the seed.
    EXPECT_LT(low, 0.01) << seed;
    EXPECT_GT(high, 0.99) << seed;
  }
}

TEST(Random, TimeOfDaySeed) {
  const struct {
    int hour, minute, second, millisecond;
    double seed;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0.1},
      {0, 0, 1, 0, 100},
      {0, 1, 0, 0, 6000},
      {1, 0, 0, 0, 360000},
      {12, 34, 56, 789, 4529678.9},
      {23, 59, 59, 999, 8639999.9},
  };
  for (const auto& c : cases) {
    LocalTime t;
    t.year = 2024;
    t.month = 5;
    t.day = 17;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    t.millisecond = c.millisecond;
    EXPECT_NEAR(TimeOfDaySeed(t), c.seed, 1e-6) << c.hour << ':' << c.minute << ':' << c.second;
  }
  // The date does not enter the seed.
  LocalTime a, b;
  // Two times that differ only in the year must give the same seed.
  a.year = 2001;
  b.year = 2024;
  a.hour = b.hour = 7;
  EXPECT_EQ(TimeOfDaySeed(a), TimeOfDaySeed(b));
}

}  // namespace
