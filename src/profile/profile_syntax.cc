/*
 * Line rules for profile files: cutting comments, extracting header names and comparing names,
 * shared so the reader and the writer agree on sections and keys.
 */
#include "profile/profile_syntax.h"

#include "common/fixed_text.h"
#include "common/fold_upper.h"

std::string_view CutComment(std::string_view line) {
  size_t semicolon = line.find(';');
  return semicolon == std::string_view::npos ? line : line.substr(0, semicolon);
}

std::string_view HeaderName(std::string_view cut_line) {
  // substr(1) drops the "[", so the caller must pass a line whose first non-blank is "["; a lone
  // "[" gives an empty name.
  std::string_view rest = TrimLeadingBlanks(cut_line).substr(1);
  size_t close = rest.find(']');
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  return TrimBlanks(rest);
}

bool NamesMatch(std::string_view file_name, std::string_view requested) {
  return FoldedEqual(TrimBlanks(file_name), TrimBlanks(requested));
}
