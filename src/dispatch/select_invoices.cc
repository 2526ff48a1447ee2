#include "dispatch/select_invoices.h"

#include "common/text_lines.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

std::string_view XmlElementText(std::string_view document, std::string_view path) {
  std::string_view work = document;
  size_t i = 0;
  std::string tag;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    tag.assign("<").append(name).append(">");
    size_t open = work.find(tag);
    if (open == std::string_view::npos) return {};
    size_t start = open + tag.size();
    tag.assign("</").append(name).append(">");
    size_t close = work.find(tag, start);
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
