#include "platform/code_page_conversion.h"

#include <iconv.h>

#include <cerrno>

#include "platform/code_page.h"
#include "platform/posix/native.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converters opened once per direction, code page and thread, and closed when the thread ends: a
// converter keeps a state while it converts, so threads that open files at once cannot share one.
struct Converters {
  iconv_t cache[2][2] = {{kNoConverter, kNoConverter}, {kNoConverter, kNoConverter}};
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& direction : cache)
      for (iconv_t cd : direction)
        if (cd != kNoConverter) iconv_close(cd);
  }
};

iconv_t Converter(bool to_system) {
  thread_local Converters converters;
  int page = ConversionCodePage() == CodePage::kOem ? 1 : 0;
  iconv_t& cd = converters.cache[to_system][page];
  if (cd == kNoConverter) {
    const char* code_page = page ? "CP850" : "CP1252";
    cd = to_system ? iconv_open("UTF-8", code_page) : iconv_open(code_page, "UTF-8");
  }
  return cd;
}

// Converts, putting "?" for what cannot be converted and skipping one input character for it.
std::string Convert(std::string_view text, bool to_system) {
  if (IsAscii(text)) return std::string(text);
  iconv_t cd = Converter(to_system);
  if (cd == kNoConverter) return std::string(text);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* dst = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: four output bytes per input byte suffice
    // EILSEQ or EINVAL: one character the other side lacks, or a broken sequence.
    size_t skip = 1;
    if (!to_system) {  // skip a whole UTF-8 sequence
      unsigned char lead = static_cast<unsigned char>(*in);
      skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      for (size_t k = 1; k < skip && k < in_left; ++k)
        if ((static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) skip = k;
      if (skip > in_left) skip = in_left;
    }
    in += skip;
    in_left -= skip;
    *dst++ = '?';
    --out_left;
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::string TextToSystem(std::string_view text) { return Convert(text, true); }
std::string TextFromSystem(std::string_view system_text) { return Convert(system_text, false); }

bool ExactTextFromSystem(std::string_view system_text, std::string* text) {
  *text = Convert(system_text, false);
  return IsAscii(system_text) || Convert(*text, true) == system_text;
}
