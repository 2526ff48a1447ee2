// TextValue and RoundToInt16 over arbitrary texts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_value.h"
#include "fuzz_support.h"

namespace {

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double value = TextValue(text);
  RoundToInt16(value);
  // Blanks, tabs, CR and LF in front are skipped.
  for (char blank : {' ', '\t', '\r', '\n'}) {
    if (!Same(TextValue(std::string(1, blank) + std::string(text)), value))
      Violation("a leading blank changed the value");
  }
  if (std::isnan(value)) Violation("a text gave no number");
  return 0;
}
