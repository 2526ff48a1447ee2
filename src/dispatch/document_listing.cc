/*
 * Creates the listing file exclusively, walks DOCUMENT and the folders below it, and writes each
 * ".xml" path as it is met. Lines gather in a buffer written in 64 KiB pieces and once more at the
 * end. The optional report gets the file's identity, the count, the entries passed over, and the
 * first error met.
 */
#include "dispatch/document_listing.h"

#include <string_view>

#include "platform/error_numbers.h"
#include "platform/files.h"

namespace {

bool IsDocumentName(std::string_view path) {
  // A name shorter than the four-character extension cannot match.
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  // OR-ing 0x20 folds the three letters to lower case; the dot is compared as is.
  return tail[0] == '.' && (tail[1] | 0x20) == 'x' && (tail[2] | 0x20) == 'm' &&
         (tail[3] | 0x20) == 'l';
}

}  // namespace

void MakeDocumentListing(const std::string& data_root, const std::string& listing_path,
                         ListingReport* report,
                         const std::function<void(std::string_view path)>& each_document) {
  OwnedFile file;
  Error error = FileOpen(listing_path, FileAccess::kWrite, FileCreate::kCreateAlways,
                         FileShare::kExclusive, file.put());
  if (error != kErrNone) {
    if (report) report->error = error;
    return;
  }
  // Taken right after creation, so later checks can tell whether the file is still the one this
  // run made.
  if (report) report->identity = FileIdentityOf(file.get());
  auto put = [&](const std::string& text) {
    Error put_error = FileWrite(file.get(), text);
    // Only the first error is kept; later pieces are still written.
    if (put_error != kErrNone && report && report->error == kErrNone) report->error = put_error;
  };
  std::string pending;
  Error listed = ListFilesBelow(data_root + "DOCUMENT", [&](const ListedEntry& entry) {
    if (entry.passed_over != PassedOver::kNone) {
      if (report) report->passed_over.push_back(entry);
      return;
    }
    if (!IsDocumentName(entry.path)) return;
    pending.append(entry.path).append("\r\n");
    if (report) ++report->listed;
    if (each_document) each_document(entry.path);
    // Once the buffer reaches 64 KiB it is written and emptied; what remains goes out after the
    // walk, even when it is empty.
    if (pending.size() >= 64 * 1024) {
      put(pending);
      pending.clear();
    }
  });
  put(pending);
  // A missing DOCUMENT folder lists nothing, and a folder passed over is reported as such; only a
  // listing that ended short (memory ran out) leaves the listing file without every document.
  if (listed == kErrPathAccess && report && report->error == kErrNone) report->error = listed;
}
