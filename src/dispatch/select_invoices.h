#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dispatch/document_listing.h"
#include "platform/files.h"

// The text of the element named by `path` ("A/B": a B inside the first A), searched as fixed bytes:
// the first occurrence wins and the content comes back raw. The empty text when a tag is missing or
// an opening tag has no closing tag after it.
std::string_view XmlElementText(std::string_view document, std::string_view path);

// The sizes of the reads of one document: the first, and every later one.
struct BlockSizes {
  size_t first = 4096;  // one page: most invoices hold their issue date in their first 4 KB
  size_t later = 64 * 1024;
};

// Reads an open file from its current position in blocks and stops as soon as the first "<" + name
// + ">" and the first "</" + name + ">" after it have been read. `text` gets the first `limit`
// bytes of what XmlElementText(whole file, name) gives for a name with no "/" (not empty), so it
// holds no more than `limit` bytes whatever the file's size, and `buffer` no more than a block and
// a tag. False when a read fails first; the text is then empty.
bool ReadElementText(FileHandle file, std::string_view name, size_t limit, BlockSizes blocks,
                     std::string* buffer, std::string* text);

// How ScanListing reads the documents. Only tests and benchmarks change it.
struct ScanSettings {
  // Reading threads besides the caller's. -1: twice the hardware's threads, 2 to 16 (documents on a
  // network share wait mostly for their opens). 0: the caller reads one document after the other,
  // as it does when the system gives no thread.
  int readers = -1;
  BlockSizes blocks;
};

// A listed document that could not be opened or read.
struct UnreadDocument {
  std::string path;
  int16_t error = 0;
};

// What a selection found besides the documents it selected.
struct SelectionReport {
  ListingReport listing;
  uint64_t selected = 0;
  std::vector<UnreadDocument> unread;  // in listing order
  // The list file could not be created or written whole: the first error.
  int16_t list_error = 0;
};

// Reads the listing file line by line and writes into the list file, and shows, every listed
// document whose IssueDate is on or after `cut_off`. The list file is created or emptied first.
// Several documents are read at once; the results are taken in listing order, so the console and
// the list file get exactly what reading one document after the other would give.
void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off, const ScanSettings& settings = {},
                 SelectionReport* report = nullptr);

// Lists the documents below the data root's DOCUMENT folder into the listing file, then writes into
// the list file, and shows, every listed document whose IssueDate is on or after `cut_off`.
void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off,
                    SelectionReport* report = nullptr);
