// ProfileWrite over arbitrary file bytes and arguments, checking after every call what the writer
// promises. Input: one byte (its low two bits the number of calls, 1 to 4, where 0 counts as 4; its
// high bit set for a file that does not exist), then section NUL key NUL value NUL for each call,
// then the file bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fold_upper.h"
#include "fuzz_support.h"
#include "profile/profile_read.h"
#include "profile/profile_write.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line cut at its first ";", blanks trimmed.
std::string_view Cut(std::string_view line) { return Trimmed(line.substr(0, line.find(';'))); }

bool SameName(std::string_view a, std::string_view b) {
  return FoldUpper(std::string(Trimmed(a))) == FoldUpper(std::string(Trimmed(b)));
}

bool IsHeader(std::string_view cut) { return !cut.empty() && cut[0] == '['; }

std::string_view HeaderNameOf(std::string_view cut) {
  std::string_view name = cut.substr(1);
  return Trimmed(name.substr(0, name.find(']')));
}

// A line that this call may remove or rewrite, wherever it stands. Every other line must stay.
bool MayConcern(std::string_view line, const std::string& section, const std::string& key) {
  std::string_view cut = Cut(line);
  if (cut.empty()) return false;
  if (section.empty()) return true;
  if (IsHeader(cut)) return SameName(HeaderNameOf(cut), section);
  size_t equals = cut.find('=');
  return equals != std::string_view::npos && (key.empty() || SameName(cut.substr(0, equals), key));
}

bool Holds(const std::string& text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string::npos;
}

// The arguments of a call after which ProfileRead must give the value back: the header and key
// line that the writer may add must read back as that section and key, and the value must survive
// the reader's comment cut and unquoting.
bool RoundTripDefined(const std::string& section, const std::string& key,
                      const std::string& value) {
  static constexpr std::string_view kBreaking(";\r\n\x1A", 4);
  if (section.empty() || key.empty() || value.empty()) return false;
  if (Holds(section, kBreaking) || Holds(key, kBreaking) || Holds(value, kBreaking)) return false;
  if (section.find(']') != std::string::npos) return false;
  if (key.find('=') != std::string::npos) return false;
  if (size_t first = key.find_first_not_of(' '); first != std::string::npos && key[first] == '[')
    return false;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return false;
  return true;
}

void Check(const std::string& file, const std::string& before, const std::string& section,
           const std::string& key, const std::string& value) {
  std::vector<std::string> entries = FolderEntries(ScratchFolder());
  if (entries.size() != 1 || entries[0] != "P.INI") Violation("a temporary file is left over");
  const std::string after = ReadBytes(file);
  if (!after.empty() && after.substr(after.size() - 2) != "\r\n")
    Violation("the last line does not end with CR LF");

  const std::vector<std::string> old_lines = SplitLines(before, true);
  const std::vector<std::string> new_lines = SplitLines(after, false);

  // Every line that the call does not concern is still there, in its order.
  size_t next = 0;
  for (const std::string& line : old_lines) {
    if (MayConcern(line, section, key)) continue;
    while (next < new_lines.size() && new_lines[next] != line) ++next;
    if (next == new_lines.size()) Violation("a line that the call does not concern is lost");
    ++next;
  }

  if (section.empty()) {
    std::vector<std::string> blank;
    for (const std::string& line : old_lines)
      if (Cut(line).empty()) blank.push_back(line);
    if (new_lines != blank) Violation("an empty section left more than the blank lines");
  }

  // Nothing else appears: each line is an old one, a rewritten key line, or the added header and
  // key line.
  if (!Holds(section, "\r\x1A") && !Holds(key, "\r\x1A") && !Holds(value, "\r\x1A")) {
    std::set<std::string> allowed(old_lines.begin(), old_lines.end());
    allowed.insert("[" + section + "]");
    allowed.insert(key + "=" + value);
    for (const std::string& line : old_lines)
      if (MayConcern(line, section, key) && line.find('=') != std::string::npos)
        allowed.insert(line.substr(0, line.find('=') + 1) + value);
    for (const std::string& line : new_lines)
      if (!allowed.count(line)) Violation("a line appeared that the call did not ask for");
    if (new_lines.size() > old_lines.size() + 2) Violation("more than two lines were added");
  }

  if (!section.empty() && !key.empty()) {
    if (value.empty() && !ProfileRead(file, section, key).empty()) Violation("the key is not gone");
    if (RoundTripDefined(section, key, value) && ProfileRead(file, section, key) != value)
      Violation("the value does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int calls = (data[0] + 3) % 4 + 1;
  const bool missing = data[0] & 0x80;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string arguments[4][3];
  for (int i = 0; i < calls; ++i)
    for (std::string& argument : arguments[i]) argument = TakeField(&input);

  const std::string file = ScratchFolder() + "P.INI";
  if (missing) {
    RemoveFile(file);
  } else {
    WriteBytes(file, input);
  }
  for (int i = 0; i < calls; ++i) {
    const std::string before = ReadBytes(file);  // empty for a missing file
    ProfileWrite(file, arguments[i][0], arguments[i][1], arguments[i][2]);
    // The writer takes each argument up to its first CR or LF.
    for (std::string& argument : arguments[i])
      argument.resize(std::min(argument.size(), argument.find_first_of("\r\n")));
    Check(file, before, arguments[i][0], arguments[i][1], arguments[i][2]);
  }
  return 0;
}
