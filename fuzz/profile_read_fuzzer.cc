// ProfileRead over arbitrary file bytes and names. Input: section NUL key NUL file bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "profile/profile_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string section = TakeField(&input);
  const std::string key = TakeField(&input);
  const std::string file = ScratchFolder() + "P.INI";
  WriteBytes(file, input);

  const std::string value = ProfileRead(file, section, key);
  // A value is a piece of one line of the readable text, before any comment.
  if (value.find_first_of(std::string_view(";\r\x1A", 3)) != std::string::npos)
    Violation("value holds a line end, a comment or the end-of-text byte");
  if (input.find(value) == std::string_view::npos) Violation("value is not in the file");
  if (ReadBytes(file) != input) Violation("the read changed the file");
  return 0;
}
