#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_listing.h"
#include "platform/work_file.h"

// What a listing found besides its lines.
struct ListingReport {
  uint64_t listed = 0;                   // documents written into the listing file
  std::vector<ListedEntry> passed_over;  // names passed over, in the order met
  Error error;            // the listing file could not be created or written whole: the first error
  FileIdentity identity;  // the listing file this run created
};

// Writes the listing of every document matching "*.XML" (the long name, any letter case) in the
// data root's DOCUMENT folder and all folders below it into `listing_path`: full paths, one per
// line, CR LF after each, in the order the system lists them (ListFilesBelow). `each_document`,
// when given, gets each path as it is listed; nothing when the listing file cannot be created.
void MakeDocumentListing(const std::string& data_root, const std::string& listing_path,
                         ListingReport* report = nullptr,
                         const std::function<void(std::string_view path)>& each_document = nullptr);
