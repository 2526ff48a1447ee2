#include "profile/profile_read.h"

#include <new>

#include "common/fixed_text.h"
#include "common/text_lines.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "profile/profile_syntax.h"

namespace {

void ScanLines(FileHandle handle, const std::string& section,
               const std::function<bool(std::string_view key, std::string_view value)>& take) {
  LineReader reader;
  LineReaderStart(&reader, handle);
  std::string line;
  bool in_section = false;
  while (ReadLine(&reader, &line)) {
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

}  // namespace

void ProfileScanSection(
    const std::string& file, const std::string& section,
    const std::function<bool(std::string_view key, std::string_view value)>& take) {
  OwnedFile handle;
  if (FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
               handle.put()) != kErrNone)
    return;
  // A line too long for the memory there is ends the reading like an error of the file: what was
  // taken so far stands, and the file is closed.
  try {
    ScanLines(handle.get(), section, take);
  } catch (const std::bad_alloc&) {
  }
}

std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key) {
  std::string value;
  ProfileScanSection(file, section, [&](std::string_view name, std::string_view text) {
    if (!NamesMatch(name, key)) return false;
    value = text;
    return true;
  });
  return std::string(UnquotedValue(value));
}

std::string_view UnquotedValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  return raw;
}
