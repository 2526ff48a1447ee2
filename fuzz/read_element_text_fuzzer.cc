// ReadElementText against XmlElementText over the whole document. Input: three bytes (the first
// block's size, the later blocks' size, the limit), then name NUL document.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch/element_reader.h"
#include "fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Block sizes run from 1 to 32 bytes, so small blocks split tags and names across reads.
  BlockSizes blocks{1u + data[0] % 32u, 1u + data[1] % 32u};
  // The byte 255 means no limit; any other byte gives a limit of 0 to 15, e.g. 20 gives 4.
  size_t limit = data[2] == 255 ? std::string::npos : data[2] % 16u;
  std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string name = TakeField(&input);
  if (name.empty() || name.find('/') != std::string::npos) return 0;  // one step only
  const std::string document(input);
  const std::string path = ScratchFolder() + "document.xml";
  WriteBytes(path, document);
  OwnedFile file;
  if (FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
               file.put()) != 0)
    Violation("the document cannot be opened");
  std::string buffer, text;
  bool read = ReadElementText(file.get(), name, limit, blocks, &buffer, &text);
  // The handle is released here, before the checks, rather than at the end of scope.
  file.reset();
  if (!read) Violation("a read failed");
  // A limit of npos, or one past the text's end, keeps the whole text on this side.
  if (text != XmlElementText(document, name).substr(0, limit))
    Violation("the text differs from XmlElementText over the whole document");
  // The buffer may keep at most the larger block size plus the name and three markup bytes, e.g.
  // blocks of 32 and 5 with the name "ab" allow 37.
  if (buffer.size() > std::max(blocks.first, blocks.later) + name.size() + 3)
    Violation("more than a block and a tag held");
  return 0;
}
