#include "platform/control_character.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(ControlCharacter, LengthAtTheStart) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    size_t length;
  } cases[] = {
      {""sv, 0},
      {"\0"sv, 1},
      {"\x01"sv, 1},
      {"\n"sv, 1},
      {"\x1b[2J"sv, 1},
      {"\x1f"sv, 1},
      {" "sv, 0},
      {"~"sv, 0},
      {"\x7f"sv, 1},
      {"\xC2\x80"sv, 2},
      {"\xC2\x85 next"sv, 2},
      {"\xC2\x9F"sv, 2},
      {"\xC2\xA0"sv, 0},  // no-break space: printable
      {"\xC2"sv, 0},      // a lead byte alone
      {"\xC3\x80"sv, 0},
      {"\x85"sv, 0},  // a code page's character, not a control
      {"\x9B"sv, 0},
      {"a\n"sv, 0},  // only the start is looked at
  };
  for (const auto& c : cases)
    EXPECT_EQ(ControlCharacterLength(c.text), c.length)
        << testing::PrintToString(std::string(c.text));
}

}  // namespace
