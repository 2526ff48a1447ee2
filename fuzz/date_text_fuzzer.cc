// DateText over arbitrary dates, styles, formats, display settings and languages.
// Input: 2 bytes of style, 1 byte choosing the language, then DatCaracter NUL DatOrdre NUL format
// NUL the date bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dates/date_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int16_t style;
  std::memcpy(&style, data, sizeof style);
  static const char* const kLanguages[] = {"CAT", "SPA", "GLG", "OCI", "", "ENG"};
  SetDateLanguage(kLanguages[data[2] % 6]);  // as LoadSession hands it over
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string separator = TakeField(&input);
  const std::string order = TakeField(&input);
  const std::string format = TakeField(&input);
  const std::string date(input);

  WriteBytes(ScratchFolder() + "Nuro.ini",
             "[Usuari]\r\nDatCaracter=" + separator + "\r\nDatOrdre=" + order + "\r\n");
  DateDisplaySettings display{ScratchFolder() + "Nuro.ini"};  // a run of its own: read afresh
  std::string text = DateText(date, style, format, &display);
  if (style == -1 && date.size() >= 4) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') Violation("no YYYY-MM-DD form");
  }
  return 0;
}
