#include "dispatch/reader_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/error_numbers.h"

namespace {

// A judge over numbers instead of documents: a number is selected when it divides by 3, and one
// that divides by 7 cannot be judged. Judges that overlap are counted.
struct NumberJudge {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};

  Verdict operator()(const std::string& line) {
    int now = ++inside;
    for (int seen = most_inside; now > seen && !most_inside.compare_exchange_weak(seen, now);) {
    }
    Verdict verdict;
    long number = std::stol(line);
    verdict.selected = number % 3 == 0;
    if (number % 7 == 0) verdict.error = kErrPathAccess;
    --inside;
    return verdict;
  }
};

struct Taken {
  std::vector<std::string> lines;
  std::string selected;  // the numbers selected, each followed by a space
  int unjudged = 0;
};

// Feeds the numbers 0 to count - 1 to a pool and takes its verdicts.
PoolCounts RunNumbers(const PoolSettings& settings, const DocumentJudge& judge, int count,
                      Taken* taken) {
  return RunReaderPool(
      settings, judge,
      [taken](const std::string& line, const Verdict& verdict) {
        taken->lines.push_back(line);
        if (verdict.selected) taken->selected += line + " ";
        taken->unjudged += verdict.error != kErrNone;
      },
      [count](ReaderPool* pool) {
        for (int i = 0; i < count; ++i) PoolFeed(pool, std::to_string(i));
      });
}

TEST(ReaderPool, EveryVerdictIsTakenOnceInListingOrder) {
  constexpr int kCount = 5000;
  std::string expected_selected;
  int expected_unjudged = 0;
  for (int i = 0; i < kCount; ++i) {
    if (i % 3 == 0) expected_selected += std::to_string(i) + " ";
    expected_unjudged += i % 7 == 0;
  }
  const struct {
    int readers;
    size_t window;
    bool caller_reads;
    int64_t slow_read_us;
  } cases[] = {
      {0, 4096, true, 200},  // the caller alone
      {1, 1, true, 200},     // a window of one: every document waits for the one before
      {4, 3, false, 200},    // a window smaller than the readers
      {8, 4096, false, 200}, {-1, 64, true, 0},  // every judgement slow: readers are added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.readers << " readers, window " << c.window);
    NumberJudge numbers;
    DocumentJudge judge = [&numbers](const std::string& line, JudgeBuffers*) {
      return numbers(line);
    };
    Taken taken;
    PoolCounts counts =
        RunNumbers({c.readers, c.slow_read_us, c.window, c.caller_reads}, judge, kCount, &taken);
    ASSERT_EQ(taken.lines.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(taken.lines[i], std::to_string(i));
    EXPECT_EQ(taken.selected, expected_selected);
    EXPECT_EQ(taken.unjudged, expected_unjudged);
    EXPECT_FALSE(counts.cut_short);
    EXPECT_EQ(counts.read_by_readers + counts.read_by_caller, static_cast<uint64_t>(kCount));
    if (c.readers == 0) {
      EXPECT_EQ(counts.read_by_caller, static_cast<uint64_t>(kCount));
    }
    if (!c.caller_reads) {
      EXPECT_EQ(counts.read_by_readers, static_cast<uint64_t>(kCount));
    }
  }
}

// The readers wait for the first listed document: a listing with nothing in it starts no thread,
// and one document is enough to start them.
TEST(ReaderPool, ReadersStartWithTheFirstListedDocument) {
  for (int count : {0, 1}) {
    SCOPED_TRACE(testing::Message() << count << " listed");
    NumberJudge numbers;
    DocumentJudge judge = [&numbers](const std::string& line, JudgeBuffers*) {
      return numbers(line);
    };
    Taken taken;
    PoolCounts counts = RunNumbers({4, 200, 4096, true}, judge, count, &taken);
    EXPECT_EQ(taken.lines.size(), static_cast<size_t>(count));
    EXPECT_EQ(counts.read_by_readers + counts.read_by_caller, static_cast<uint64_t>(count));
    if (count == 0) {
      EXPECT_EQ(counts.readers_started, 0u);
    } else {
      EXPECT_GT(counts.readers_started, 0u);
    }
  }
}

// A refused document is judged again with no other judgement under way, and that verdict is the
// one taken.
TEST(ReaderPool, ARefusedDocumentIsJudgedAgainAlone) {
  constexpr int kCount = 2000;
  std::atomic<int> inside{0};
  std::atomic<int> again{0}, again_alone{0};
  std::vector<std::atomic<bool>> refused(kCount);
  DocumentJudge judge = [&](const std::string& line, JudgeBuffers*) {
    ++inside;
    Verdict verdict;
    // Every tenth is refused the first time it is judged, as a document another reader holds.
    long number = std::stol(line);
    if (number % 10 == 0 && !refused[number].exchange(true)) {
      verdict.refused = true;
    } else if (number % 10 == 0) {
      ++again;
      again_alone += inside == 1;
      verdict.selected = true;
    }
    --inside;
    return verdict;
  };
  // The caller leaves the judging to the readers: each refusal is a reader's.
  Taken taken;
  PoolCounts counts = RunNumbers({8, 200, 4096, false}, judge, kCount, &taken);
  ASSERT_EQ(taken.lines.size(), static_cast<size_t>(kCount));
  std::string expected;
  for (int i = 0; i < kCount; i += 10) expected += std::to_string(i) + " ";
  EXPECT_EQ(taken.selected, expected);
  EXPECT_EQ(again, kCount / 10);
  EXPECT_EQ(again_alone, kCount / 10);
  EXPECT_EQ(counts.read_by_readers, static_cast<uint64_t>(kCount));
  EXPECT_EQ(counts.read_by_caller, static_cast<uint64_t>(kCount / 10));
}

// Memory running out in the lister ends the pool early: its readers end, and the verdicts taken are
// those of the documents listed before, in order.
TEST(ReaderPool, MemoryRunningOutInTheListingEndsThePool) {
  NumberJudge numbers;
  DocumentJudge judge = [&numbers](const std::string& line, JudgeBuffers*) {
    return numbers(line);
  };
  std::vector<std::string> taken;
  PoolCounts counts = RunReaderPool(
      {4, 200, 16, true}, judge,
      [&taken](const std::string& line, const Verdict&) { taken.push_back(line); },
      [](ReaderPool* pool) {
        for (int i = 0; i < 100; ++i) PoolFeed(pool, std::to_string(i));
        throw std::bad_alloc();
      });
  EXPECT_TRUE(counts.cut_short);
  ASSERT_LE(taken.size(), 100u);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], std::to_string(i));
}

}  // namespace
