// XmlElementText over arbitrary documents and paths. Input: path NUL document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch/element_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = TakeField(&input);
  // The document in a buffer of its own size, so that a read past its end is caught.
  const std::string document(input);
  std::string_view text = XmlElementText(document, path);
  if (text.empty()) return 0;
  const char* begin = document.data();
  const char* end = begin + document.size();
  if (text.data() < begin || text.data() + text.size() > end)
    Violation("the text is not a piece of the document");
  // The element's content is followed by its closing tag.
  if (path.empty() || path.back() == '/') return 0;
  std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  std::string close = "</" + std::string(last) + ">";
  if (std::string_view(text.data() + text.size(), end - (text.data() + text.size()))
          .substr(0, close.size()) != close)
    Violation("the text is not followed by the closing tag");
  return 0;
}
