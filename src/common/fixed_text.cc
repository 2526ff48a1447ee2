/*
 * FixedText cuts first and then pads, e.g. "abc" at width 5 gives "abc  " and at width 2 gives
 * "ab"; the trims return views into the caller's text, which must outlive them.
 */
#include "common/fixed_text.h"

std::string FixedText(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  // An empty or all-blank text gives an empty view.
  return i == std::string_view::npos ? std::string_view() : text.substr(i);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t i = text.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : text.substr(0, i + 1);
}

std::string_view TrimBlanks(std::string_view text) {
  return TrimTrailingBlanks(TrimLeadingBlanks(text));
}
