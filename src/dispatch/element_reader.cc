#include "dispatch/element_reader.h"

#include <algorithm>
#include <cstring>

#include "common/byte_search.h"
#include "platform/error_numbers.h"
#include "platform/system_seam.h"

std::string_view XmlElementText(std::string_view document, std::string_view path) {
  std::string_view work = document;
  size_t i = 0;
  std::string tag;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    tag.clear();
    tag.append("<").append(name).append(">");
    size_t open = FindBytes(work, 0, tag);
    if (open == std::string_view::npos) return {};
    size_t start = open + tag.size();
    tag.clear();
    tag.append("</").append(name).append(">");
    size_t close = FindBytes(work, start, tag);
    if (close == std::string_view::npos) return {};
    work = work.substr(start, close - start);
    i = j + 1;
  }
  return work;
}

namespace {

// After a block that ends in a zero byte, passes over the rest of a hole of a sparse file at once.
// The hole reads as zeros, and the bytes held from the block end in one, so no tag without a zero
// byte can begin in them or in the hole: the held bytes are let go (into the element's text when
// inside the element), followed by as many zeros as the text still takes.
void SkipHole(FileHandle file, bool inside, size_t limit, const char* held_bytes, size_t* held,
              std::string* text) {
  int64_t skipped = FileSkipHole(file);
  if (skipped <= 0) return;
  if (inside) {
    text->append(held_bytes, std::min(*held, limit - std::min(limit, text->size())));
    size_t room = limit - std::min(limit, text->size());
    text->append(std::min(static_cast<uint64_t>(skipped), static_cast<uint64_t>(room)), '\0');
  }
  *held = 0;
}

}  // namespace

bool ReadElementText(FileHandle file, std::string_view name, size_t limit, BlockSizes blocks,
                     std::string* buffer, std::string* text, Error* read_error,
                     int64_t first_read) {
  text->clear();
  std::string open_tag, close_tag;
  open_tag.append("<").append(name).append(">");
  close_tag.append("</").append(name).append(">");
  const size_t later = std::max<size_t>(blocks.later, 1);
  const bool can_skip = name.find('\0') == std::string_view::npos;
  bool inside = false;
  size_t held = 0;  // bytes carried over from the last block: a tag may begin in them
  for (size_t block = std::max<size_t>(blocks.first, 1);; block = later) {
    if (buffer->size() < block + close_tag.size()) buffer->resize(block + close_tag.size());
    char* data = buffer->data();
    int64_t got = 0;
    if (first_read >= 0) {  // the first block, read already
      got = std::min(first_read, static_cast<int64_t>(block));
      first_read = -1;
    } else if (Error error = Seam().document_read(file, data + held, block, &got)) {
      text->clear();
      if (read_error) *read_error = error;
      return false;
    }
    if (got == 0) {  // the end, with the element incomplete
      text->clear();
      return true;
    }
    size_t end = held + static_cast<size_t>(got);
    size_t from = 0;  // the first byte not known to lie before the element's content
    if (!inside) {
      size_t at = FindBytes(std::string_view(data, end), 0, open_tag);
      if (at == std::string_view::npos) {
        held = std::min(end, open_tag.size() - 1);
        std::memmove(data, data + end - held, held);
        if (data[held - 1] == '\0' && can_skip) SkipHole(file, false, limit, data, &held, text);
        continue;
      }
      inside = true;
      from = at + open_tag.size();
    }
    std::string_view rest(data + from, end - from);
    size_t at = FindBytes(rest, 0, close_tag);
    size_t content = at != std::string_view::npos
                         ? at
                         : rest.size() - std::min(rest.size(), close_tag.size() - 1);
    text->append(rest.data(), std::min(content, limit - std::min(limit, text->size())));
    if (at != std::string_view::npos) return true;
    held = rest.size() - content;
    std::memmove(data, rest.data() + content, held);
    if (held > 0 && data[held - 1] == '\0' && can_skip)
      SkipHole(file, true, limit, data, &held, text);
  }
}
