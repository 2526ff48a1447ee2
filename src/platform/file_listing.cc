// The walk over the folders below the listing's start, written once over each system's steps
// (listing_steps.h): in each folder the names passed over, its files, then its subfolders, each in
// name order, depth first, with a list of the folders still to do rather than recursion, so that a
// deep tree takes no stack.
#include "platform/file_listing.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/listing_steps.h"

namespace {

bool EntryBefore(const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); }

// Passed over names come with their full paths, as UTF-8: within one folder, the order of their
// names.
bool PassedOverBefore(const ListedEntry& a, const ListedEntry& b) {
  return a.passed_over_name < b.passed_over_name;
}

}  // namespace

Error ListFilesBelow(const std::string& folder,
                     const std::function<void(const ListedEntry&)>& visit) {
  try {
    std::vector<ListingFolder> pending(1);
    ListedEntry passed_over;
    Error start = ListingStart(folder, &pending[0], &passed_over);
    if (start != kErrNone) return start;
    if (passed_over.passed_over != PassedOver::kNone) {
      visit(passed_over);
      return kErrNone;
    }
    FolderEntries entries;
    ListedEntry file;
    while (!pending.empty()) {
      ListingFolder next = std::move(pending.back());
      pending.pop_back();
      ReadFolderEntries(next, &entries);
      std::sort(entries.passed_over.begin(), entries.passed_over.end(), PassedOverBefore);
      for (const ListedEntry& passed : entries.passed_over) visit(passed);
      std::sort(entries.files.begin(), entries.files.end(), EntryBefore);
      for (const FolderEntry& entry : entries.files) {
        ListedPath(next, entry, &file.path);
        visit(file);
      }
      // The first subfolder is listed next: the list is taken from its end.
      std::sort(entries.folders.begin(), entries.folders.end(),
                [](const FolderEntry& a, const FolderEntry& b) { return EntryBefore(b, a); });
      for (const FolderEntry& entry : entries.folders) pending.push_back(Subfolder(next, entry));
    }
  } catch (const std::bad_alloc&) {  // the listing ends here, short
    return ListingOutOfMemory();
  }
  return kErrNone;
}
