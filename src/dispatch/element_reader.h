#pragma once

#include <string>
#include <string_view>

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
// a tag. A sparse file's holes are passed over without reading them where the system can tell
// them (FileSkipHole). False when a read fails first; the text is then empty, and `read_error`,
// when given, gets what the read said. `first_read`, when not negative, is the count of bytes that
// the first read of `blocks.first` bytes already put at the start of `buffer` (which holds them and
// a tag more): the reading goes on from there.
bool ReadElementText(FileHandle file, std::string_view name, size_t limit, BlockSizes blocks,
                     std::string* buffer, std::string* text, Error* read_error = nullptr,
                     int64_t first_read = -1);
