/*
 * Turns packed dates into text. DateText unpacks the digits and takes year, month and day by
 * position. Style -1 returns the ISO form at once; every other style first loads the separator and
 * field order from the profile into the caller's DateDisplaySettings, only on its first use. The
 * fields are then joined in that order, each one only if its letter is in the format, as numbers
 * or month names from the session vocabulary, with the separator or the language's connectors
 * between them. Styles below 2 are padded or cut to a width counted from the format. The language
 * code is process-wide state that SetDateLanguage sets.
 */
#include "dates/date_text.h"

#include <array>
#include <string_view>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/text_value.h"
#include "dates/packed_digits.h"
#include "profile/profile_read.h"

namespace {

// The session language's code, handed over when the session is loaded.
std::string g_date_language;

// `loaded` is set only after both values are in place. An empty separator, or one starting with a
// blank, gives "/", and any other value keeps only its first character.
void LoadDisplaySettings(DateDisplaySettings* display) {
  if (display->loaded) return;
  std::string value = ProfileRead(display->file, "Usuari", "DatCaracter");
  display->Separator = value.empty() || value[0] == ' ' ? "/" : value.substr(0, 1);
  std::string order = FixedText(ProfileRead(display->file, "Usuari", "DatOrdre"), 3);
  display->FieldOrder = order == "   " ? "DMA" : order;
  display->loaded = true;
}

// Connectors between the fields of style 2 and above: one before a month chosen by the month's
// first letter, and one before a day or year.
struct Vocabulary {
  std::string_view before_consonant_month;
  std::string_view before_vowel_month;
  std::string_view before_day_or_year;
  std::array<std::string_view, 12> months;  // code page 850
};

constexpr Vocabulary kSpanish = {" de ",
                                 " de ",
                                 " de ",
                                 {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
                                  "agosto", "septiembre", "octubre", "noviembre", "diciembre"}};
constexpr Vocabulary kGalician = {
    " de ",
    " de ",
    " do ",
    {"janeiro", "fevereiro", "mar\x87o", "abril", "maio", "junho", "julho", "agosto", "setembro",
     "outubro", "novembro", "dezembro"}};
constexpr Vocabulary kOccitan = {" de ",
                                 " d'",
                                 " deth ",
                                 {"g\x8Ar", "hereu\x8Ar", "mar\x87", "abriu", "mai", "junh",
                                  "junhsega", "agost", "seteme", "octobre", "noveme", "deseme"}};
constexpr Vocabulary kCatalan = {" de ",
                                 " d'",
                                 " del ",
                                 {"gener", "febrer", "mar\x87", "abril", "maig", "juny", "juliol",
                                  "agost", "setembre", "octubre", "novembre", "desembre"}};

// Any other code, including the empty one before SetDateLanguage is called, selects Catalan.
const Vocabulary& SessionVocabulary() {
  const std::string& code = g_date_language;
  if (code == "SPA") return kSpanish;
  if (code == "GLG") return kGalician;
  if (code == "OCI") return kOccitan;
  return kCatalan;
}

bool BeginsWithVowel(std::string_view text) {
  if (text.empty()) return false;
  return std::string_view("AEIOU").find(FoldUpperByte(text[0])) != std::string_view::npos;
}

// Reads the two digits at `position`; for "20240115", position 4 gives 1 and position 6 gives 15.
// A shorter digit string gives 0.
int NumberAt(const std::string& digits, size_t position) {
  if (position >= digits.size()) return 0;
  return static_cast<int>(TextValue(digits.substr(position, 2)));
}

std::string TwoDigits(int value) { return ZeroPad(value, 2); }

}  // namespace

void SetDateLanguage(const std::string& code) { g_date_language = code; }

const std::string& DateLanguage() { return g_date_language; }

std::string DateText(const std::string& date, int16_t style, const std::string& format,
                     DateDisplaySettings* display) {
  // `words` stays null for style 0 and below; it is only read in the branches that need style 1 or
  // more (month names) or style 2 or more (connectors).
  const Vocabulary* words = style > 0 ? &SessionVocabulary() : nullptr;

  const std::string digits = UnpackDigits(date);
  // Pads the year part to four digits: a part of "24" becomes "000024", and dropping its first two
  // characters leaves "0024".
  const std::string year_text = ("0000" + digits.substr(0, 4)).substr(digits.substr(0, 4).size());
  const int month = NumberAt(digits, 4);
  const int day = NumberAt(digits, 6);

  // The ISO form alone needs no display settings: it reads no file.
  if (style == -1) return year_text + "-" + TwoDigits(month) + "-" + TwoDigits(day);
  LoadDisplaySettings(display);

  const std::string fields = FoldUpper(format);
  std::string result;
  // With month and day both 0, no field is written, and styles below 2 return a padded empty text.
  if (month != 0 || day != 0) {
    for (char letter : display->FieldOrder) {
      // Letters in the order other than D, M and A are skipped, as are fields whose letter the
      // format lacks.
      if (letter != 'D' && letter != 'M' && letter != 'A') continue;
      if (fields.find(letter) == std::string::npos) continue;
      std::string piece;
      if (letter == 'D') {
        piece = std::to_string(day);
      } else if (letter == 'A') {
        piece = year_text;
      } else if (style >= 1 && month >= 1 && month <= 12) {
        std::string_view name = words->months[month - 1];
        piece = style >= 2 ? std::string(name) : FixedText(name, 3);
      } else {
        piece = std::to_string(month);
      }
      // The first piece gets no separator or connector in front of it.
      if (!result.empty()) {
        if (style < 2) {
          result += display->Separator;
        } else if (letter == 'M') {
          result +=
              BeginsWithVowel(piece) ? words->before_vowel_month : words->before_consonant_month;
        } else {
          result += words->before_day_or_year;
        }
      }
      result += piece;
    }
  }
  if (style >= 2) return result;

  // With format "DMA" and style 0, the width is 3-1+2+4+2 = 10, and "15/1/2024" (9 bytes) is
  // padded to 10. Style 1 counts 3 for the month, giving 11.
  int64_t width = static_cast<int64_t>(format.size()) - 1;
  if (fields.find('M') != std::string::npos) width += style + 2;
  if (fields.find('A') != std::string::npos) width += 4;
  if (fields.find('D') != std::string::npos) width += 2;
  // An empty format starts at -1 and gives an empty text; styles below -1 shrink the month's share
  // and can also end here.
  if (width <= 0) return {};
  return FixedText(result, static_cast<size_t>(width));
}
