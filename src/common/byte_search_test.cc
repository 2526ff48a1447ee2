/*
 * Tests FindBytes and FindBytesByPairs against a table of boundary cases and against
 * string_view::find on random texts. Each case runs through both entries of kSearches, so the pair
 * search is checked on every platform, not only where FindBytes falls back to it.
 */
#include "common/byte_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Search = size_t (*)(std::string_view, size_t, std::string_view);

// Both searches, so that the one the Windows build uses is tested here too.
const std::vector<std::pair<const char*, Search>> kSearches = {
    {"FindBytes", FindBytes}, {"FindBytesByPairs", FindBytesByPairs}};

TEST(FindBytes, EdgesOfTheTextAndTheNeedle) {
  constexpr size_t npos = std::string_view::npos;
  struct Case {
    const char* name;
    std::string text;
    size_t from;
    std::string needle;
    size_t expected;
  };
  // The cases put needles at both ends of the text, start from past a match, at the end and beyond
  // it, use zero and high bytes, and try needles of 0, 1 and 2 bytes and one of 301 bytes, lengths
  // that FindBytesByPairs hands to string_view::find.
  const std::vector<Case> cases = {
      {"at the start", "<IssueDate>x", 0, "<IssueDate>", 0},
      {"at the very end", "xx</IssueDate>", 0, "</IssueDate>", 2},
      {"one byte short", "xx</IssueDate", 0, "</IssueDate>", npos},
      {"from past a match", "<A>..<A>", 1, "<A>", 5},
      {"from at the end", "abc", 3, "", 3},
      {"from beyond the end", "abc", 4, "", npos},
      {"needle longer than the text", "ab", 0, "abc", npos},
      {"one byte", "xyz", 0, "z", 2},
      {"two bytes", "xyzyz", 2, "yz", 3},
      {"zero bytes inside", std::string("a\0b\0c", 5), 0, std::string("b\0c", 3), 2},
      {"high bytes", "\xff\xfe\xff\xfe\xfd", 0, "\xfe\xff\xfe\xfd", 1},
      {"pairs that hash alike", std::string("\x01\x10\x00\x00\x10\x00\x01\x10\x00", 9), 0,
       std::string("\x10\x00\x01\x10\x00", 5), 4},
      {"repeated pairs", "aaaaaaab", 0, "aaab", 4},
      {"longer than a pair table", std::string(400, 'A') + "B", 0, std::string(300, 'A') + "B",
       100},
  };
  for (const auto& [label, search] : kSearches)
    for (const Case& c : cases)
      EXPECT_EQ(search(c.text, c.from, c.needle), c.expected) << label << ": " << c.name;
}

// Random texts over few distinct bytes, so that partial matches and repeated pairs turn up
// everywhere: both searches give what string_view::find gives.
TEST(FindBytes, AgreesWithStringFindOnRandomText) {
  // Six bytes make matches, near matches and repeated pairs common; the NUL is appended on its own
  // because a std::string built from a literal stops at its first NUL.
  const std::string alphabet = std::string("<>/Ae") + '\0';
  uint32_t seed = 777;
  // A linear congruential step whose upper 16 bits are used; the fixed seed makes every run check
  // the same inputs.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 30000; ++round) {
    std::string text(next() % 120, ' ');
    for (char& c : text) c = alphabet[next() % alphabet.size()];
    std::string needle(next() % 9, ' ');
    for (char& c : needle) c = alphabet[next() % alphabet.size()];
    // One round in four plants the needle in the text, so found positions are checked as well as
    // npos.
    if (round % 4 == 0) text.insert(next() % (text.size() + 1), needle);
    // The start runs up to the size plus one, one past the end, where both searches must give npos
    // as find does.
    size_t from = next() % (text.size() + 2);
    size_t want = std::string_view(text).find(needle, from);
    for (const auto& [label, search] : kSearches)
      ASSERT_EQ(search(text, from, needle), want) << label << " " << text << " / " << needle;
  }
}

}  // namespace
