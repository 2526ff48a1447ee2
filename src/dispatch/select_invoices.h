#pragma once

#include <string>
#include <string_view>

// The text of the element named by `path` ("A/B": a B inside the first A), searched as fixed bytes:
// the first occurrence wins and the content comes back raw. The empty text when a tag is missing or
// an opening tag has no closing tag after it.
std::string_view XmlElementText(std::string_view document, std::string_view path);

// Reads the listing file line by line and writes into the list file, and shows, every listed
// document whose IssueDate is on or after `cut_off`. The list file is created or emptied first.
void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off);

// Lists the documents below the data root's DOCUMENT folder into the listing file, then writes into
// the list file, and shows, every listed document whose IssueDate is on or after `cut_off`.
void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off);
