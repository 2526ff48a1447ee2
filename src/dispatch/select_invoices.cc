#include "dispatch/select_invoices.h"

#include <algorithm>
#include <cstring>

#include "common/text_lines.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// The position of the first `needle` in `text` at or after `from`, by a Horspool search on the last
// two bytes of the window. A pair of bytes that the needle does not hold moves the window on by the
// needle's length less one, whatever the bytes were, so the loop is not held up by its loads.
// (string_view::find stops at every "<" of the markup to compare the tag, and single bytes such as
// "e" or ">" are too common in markup to skip far on.)
size_t FindBytes(std::string_view text, size_t from, std::string_view needle) {
  const size_t m = needle.size();
  const size_t n = text.size();
  if (from > n || n - from < m) return std::string_view::npos;
#ifdef __GLIBC__
  // The C library's own search is faster still where it has one.
  if (m > 0) {
    const void* found = memmem(text.data() + from, n - from, needle.data(), m);
    return found ? static_cast<const char*>(found) - text.data() : std::string_view::npos;
  }
#endif
  if (m < 3 || m > 255) return text.find(needle, from);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(needle.data());
  auto hash = [](const unsigned char* end) {
    return static_cast<unsigned char>((end[-1] << 4) ^ end[0]);
  };
  // ends[h]: the last position k (1 to m - 1) in the needle at which a pair hashing to h ends; 0
  // when none does. Pairs that collide keep the later end, the smaller move.
  unsigned char ends[256] = {};
  for (size_t k = 1; k < m; ++k) ends[hash(p + k)] = static_cast<unsigned char>(k);
  const size_t step = m - 1;
  size_t e = from + step;  // the window's last byte
  while (e < n) {
    size_t k = ends[hash(t + e)];
    if (k == 0) {
      e += step;
    } else if (k < step) {
      e += step - k;
    } else {
      if (std::memcmp(t + e - step, p, m) == 0) return e - step;
      ++e;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view XmlElementText(std::string_view document, std::string_view path) {
  std::string_view work = document;
  size_t i = 0;
  std::string tag;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    tag.assign("<").append(name).append(">");
    size_t open = FindBytes(work, 0, tag);
    if (open == std::string_view::npos) return {};
    size_t start = open + tag.size();
    tag.assign("</").append(name).append(">");
    size_t close = FindBytes(work, start, tag);
    if (close == std::string_view::npos) return {};
    work = work.substr(start, close - start);
    i = j + 1;
  }
  return work;
}

void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off) {
  FileHandle listing =
      FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive);
  FileHandle list =
      FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive);

  LineReader reader;
  LineReaderStart(&reader, listing);
  std::string line;
  std::string document;  // one buffer, reused for every document
  std::string selected;  // list lines not yet written
  while (ReadLine(&reader, &line)) {
    FileHandle file =
        FileOpen(line, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive);
    if (file == kNoFile || !FileReadAll(file, &document)) document.clear();
    FileClose(file);

    if (XmlElementText(document, "IssueDate") < cut_off) continue;
    ConsoleColumnOne();
    ConsolePrint(line);
    ConsoleZone();
    if (list == kNoFile) continue;
    selected.append(line).append("\r\n");
    if (selected.size() >= 64 * 1024) {
      FileWrite(list, selected);
      selected.clear();
    }
  }
  ConsoleNewLine();
  if (list != kNoFile) FileWrite(list, selected);
  FileClose(listing);
  FileClose(list);
}

void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off) {
  MakeDocumentListing(data_root, listing_path);
  ScanListing(listing_path, list_path, cut_off);
}
