#include "profile/profile_read.h"

#include <new>

#include "common/fixed_text.h"
#include "common/text_lines.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "profile/profile_syntax.h"

namespace {

using Take = std::function<bool(std::string_view key, std::string_view value)>;

// The scan over lines from `next_line` (false at the end of the text), the same for a file and for
// its bytes in memory.
template <typename NextLine>
void ScanLines(NextLine next_line, std::string_view section, const Take& take) {
  std::string_view line;
  bool in_section = false;
  while (next_line(&line)) {
    std::string_view cut = TrimLeadingBlanks(CutComment(line));
    if (cut.empty()) continue;
    if (!in_section) {
      if (cut[0] == '[' && NamesMatch(HeaderName(cut), section)) in_section = true;
      continue;
    }
    if (cut[0] == '[') break;  // the first section of the name is the only one looked at
    size_t equals = cut.find('=');
    if (equals == std::string_view::npos) continue;
    if (take(TrimTrailingBlanks(cut.substr(0, equals)), cut.substr(equals + 1))) break;
  }
}

Error ScanFile(const std::string& file, const std::string& section, const Take& take) {
  OwnedFile handle;
  Error error = FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                         handle.put());
  if (error) return error;
  LineReader reader;
  LineReaderStart(&reader, handle.get());
  std::string held;
  // A line too long for the memory there is ends the reading like an error of the file: what was
  // taken so far stands, and the file is closed.
  try {
    ScanLines(
        [&](std::string_view* line) {
          if (!ReadLine(&reader, &held)) return false;
          *line = held;
          return true;
        },
        section, take);
  } catch (const std::bad_alloc&) {
    return Error(kErrPathAccess);
  }
  return reader.failed ? reader.read_error : Error();
}

// The key's value as ProfileRead gives it, over either kind of scan.
template <typename Scan>
std::string ValueOf(Scan scan, const std::string& key) {
  std::string value;
  scan([&](std::string_view name, std::string_view text) {
    if (!NamesMatch(name, key)) return false;
    value = text;
    return true;
  });
  return std::string(UnquotedValue(value));
}

}  // namespace

void ProfileScanSection(const std::string& file, const std::string& section, const Take& take) {
  (void)ScanFile(file, section, take);
}

Error ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                  std::string* value) {
  Error error;
  *value = ValueOf([&](const Take& take) { error = ScanFile(file, section, take); }, key);
  return error;
}

std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key) {
  std::string value;
  (void)ProfileRead(file, section, key, &value);
  return value;
}

Error ProfileLoad(const std::string& file, std::string* text) {
  text->clear();
  OwnedFile handle;
  Error error = FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                         handle.put());
  if (error) return error;
  char block[16 * 1024];
  // What was read before a failed read, or before the memory ran out, stands.
  try {
    for (;;) {
      int64_t got = 0;
      error = FileRead(handle.get(), block, sizeof block, &got);
      if (error || got == 0) return error;
      text->append(block, static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return Error(kErrPathAccess);
  }
}

std::string ProfileValue(std::string_view text, const std::string& section,
                         const std::string& key) {
  return ValueOf(
      [&](const Take& take) {
        size_t pos = 0;
        ScanLines([&](std::string_view* line) { return NextLine(text, &pos, line); }, section,
                  take);
      },
      key);
}

std::string_view UnquotedValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  return raw;
}
