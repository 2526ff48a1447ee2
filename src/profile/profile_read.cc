#include "profile/profile_read.h"

#include "common/fixed_text.h"
#include "common/text_lines.h"
#include "platform/files.h"
#include "profile/profile_syntax.h"

std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key) {
  FileHandle handle =
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  if (handle == kNoFile) return {};
  LineReader reader;
  LineReaderStart(&reader, handle);
  std::string line;
  std::string value;
  bool in_section = false;
  while (ReadLine(&reader, &line)) {
    std::string_view cut = TrimLeadingBlanks(CutComment(line));
    if (cut.empty()) continue;
    if (!in_section) {
      if (cut[0] == '[' && NamesMatch(HeaderName(cut), section)) in_section = true;
      continue;
    }
    if (cut[0] == '[') break;
    size_t equals = cut.find('=');
    if (equals == std::string_view::npos) continue;
    if (NamesMatch(cut.substr(0, equals), key)) {
      value = cut.substr(equals + 1);
      break;
    }
  }
  FileClose(handle);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}
