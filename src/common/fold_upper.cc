/*
 * Upper-cases bytes through a 256-entry table built at compile time that maps each byte to itself
 * except a-z and the seven listed bytes. FoldUpper and FoldedEqual both go through FoldUpperByte,
 * so they agree byte for byte.
 */
#include "common/fold_upper.h"

#include <array>

namespace {

constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 'A');
  t[0x84] = 0x8E;  // ä
  t[0x94] = 0x99;  // ö
  t[0x81] = 0x9A;  // ü
  t[0x82] = 0x90;  // é
  t[0xA4] = 0xA5;  // ñ
  t[0x86] = 0x8F;  // å
  t[0x87] = 0x80;  // ç
  return t;
}

constexpr std::array<unsigned char, 256> kUpper = MakeTable();

}  // namespace

// The cast to unsigned char keeps a negative char from indexing before the table.
char FoldUpperByte(char c) { return static_cast<char>(kUpper[static_cast<unsigned char>(c)]); }

std::string FoldUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldUpperByte(c);
  return out;
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldUpperByte(a[i]) != FoldUpperByte(b[i])) return false;
  return true;
}
