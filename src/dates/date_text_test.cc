/*
 * Tests DateText on packed dates across styles, languages and the display settings read from a
 * scratch Nuro.ini. The fixture saves the process-wide date language in SetUp and restores it in
 * TearDown, so each test may set it freely. `display_` points at the scratch file, and UseSettings
 * rewrites that file and replaces `display_`, so the next style that needs the settings reads them
 * anew. Text packs the digit text with PackDigits before the call, as DateText takes packed bytes.
 */
#include "dates/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dates/packed_digits.h"
#include "support/test_support.h"

namespace {

// The index into this array is also the column of a row's expected texts, so both must keep the
// same order.
const char* const kLanguages[] = {"SPA", "GLG", "OCI", "CAT"};

class DateTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before any test changes it, so TearDown can put it back for the tests that follow.
    saved_language_ = DateLanguage();
    root_ = MakeScratchFolder();
    // A fresh settings object that has read nothing yet; no Nuro.ini is written here, so the
    // defaults apply until UseSettings writes one.
    display_ = {root_ + "Nuro.ini"};
  }

  void TearDown() override { SetDateLanguage(saved_language_); }

  // Nuro.ini with the two display keys, and a run's settings not read yet.
  void UseSettings(const std::string& separator, const std::string& order) {
    WriteWholeFile(root_ + "Nuro.ini",
                   "[Usuari]\r\nDatCaracter=" + separator + "\r\nDatOrdre=" + order + "\r\n");
    // Replacing the object matters: one that has loaded keeps its settings for the run and would
    // not read the rewritten file.
    display_ = {root_ + "Nuro.ini"};
  }

  std::string Text(const std::string& ymd, int16_t style, const std::string& format) {
    return DateText(PackDigits(ymd), style, format, &display_);
  }

  std::string root_;
  DateDisplaySettings display_;
  std::string saved_language_;
};

// With no Nuro.ini the separator is "/" and the order day, month, year; styles 2 and 3 give the
// same long text, and style 0 pads to a fixed width, e.g. "5/4/2024" plus two blanks.
TEST_F(DateTextTest, StylesAndLanguagesWithDefaultSettings) {
  struct Row {
    const char* date;
    int16_t style;
    const char* text[4];  // Spanish, Galician, Occitan, Catalan
  } const rows[] = {
      {"20240405", -1, {"2024-04-05", "2024-04-05", "2024-04-05", "2024-04-05"}},
      {"20240405", 0, {"5/4/2024  ", "5/4/2024  ", "5/4/2024  ", "5/4/2024  "}},
      {"20240405", 1, {"5/abr/2024 ", "5/abr/2024 ", "5/abr/2024 ", "5/abr/2024 "}},
      {"20240405",
       2,
       {"5 de abril de 2024", "5 de abril do 2024", "5 d'abriu deth 2024", "5 d'abril del 2024"}},
      {"20240405",
       3,
       {"5 de abril de 2024", "5 de abril do 2024", "5 d'abriu deth 2024", "5 d'abril del 2024"}},
      {"20240115", -1, {"2024-01-15", "2024-01-15", "2024-01-15", "2024-01-15"}},
      {"20240115", 0, {"15/1/2024 ", "15/1/2024 ", "15/1/2024 ", "15/1/2024 "}},
      {"20240115", 1, {"15/ene/2024", "15/jan/2024", "15/g\x8Ar/2024", "15/gen/2024"}},
      {"20240115",
       2,
       {"15 de enero de 2024", "15 de janeiro do 2024", "15 de g\x8Ar deth 2024",
        "15 de gener del 2024"}},
      {"20240115",
       3,
       {"15 de enero de 2024", "15 de janeiro do 2024", "15 de g\x8Ar deth 2024",
        "15 de gener del 2024"}},
      {"20241010",
       2,
       {"10 de octubre de 2024", "10 de outubro do 2024", "10 d'octobre deth 2024",
        "10 d'octubre del 2024"}},
      {"20240810",
       2,
       {"10 de agosto de 2024", "10 de agosto do 2024", "10 d'agost deth 2024",
        "10 d'agost del 2024"}},
      // The code-page 850 letters: c cedilla 87, e grave 8A.
      {"20240301",
       2,
       {"1 de marzo de 2024", "1 de mar\x87o do 2024", "1 de mar\x87 deth 2024",
        "1 de mar\x87 del 2024"}},
      {"20240201",
       2,
       {"1 de febrero de 2024", "1 de fevereiro do 2024", "1 de hereu\x8Ar deth 2024",
        "1 de febrer del 2024"}},
      {"20240715", 1, {"15/jul/2024", "15/jul/2024", "15/jun/2024", "15/jul/2024"}},
      {"20240615", 1, {"15/jun/2024", "15/jun/2024", "15/jun/2024", "15/jun/2024"}},
      {"20240715",
       2,
       {"15 de julio de 2024", "15 de julho do 2024", "15 de junhsega deth 2024",
        "15 de juliol del 2024"}},
  };
  // The language is set before every call, so each column is checked in its own language.
  for (const Row& row : rows) {
    for (int language = 0; language < 4; ++language) {
      SetDateLanguage(kLanguages[language]);
      EXPECT_EQ(Text(row.date, row.style, "DMA"), row.text[language])
          << row.date << " style " << row.style << " " << kLanguages[language];
    }
  }
}

// Any code other than the exact upper-case four gives the Catalan text: lower case, a trailing
// blank, a longer code, the empty code and an unknown one all fall there.
TEST_F(DateTextTest, LanguageCodeIsComparedExactly) {
  const char* const codes[] = {"spa", "SP ", "SPAN", "", "ENG"};
  for (const char* code : codes) {
    SetDateLanguage(code);
    EXPECT_EQ(Text("20240405", 2, "DMA"), "5 d'abril del 2024") << "code \"" << code << "\"";
  }
}

// Style 0 with "DMA" shows the width: day 2, month style + 2 = 2, year 4, two separators, 10 in
// all, so "5/4/2024" gets two blanks. Style -2 leaves the month none, 8 in all, so "15/4/2024" is
// cut to "15/4/202". The format letters match in any case ("dma" works), but the order letters
// only in upper case ("dma" there selects nothing).
TEST_F(DateTextTest, SettingsFormatsAndWidths) {
  struct Row {
    const char* separator;  // value of DatCaracter
    const char* order;      // value of DatOrdre
    const char* date;
    int16_t style;
    const char* format;
    const char* text;
  } const rows[] = {
      {"", "AMD", "20240405", 0, "DMA", "2024/4/5  "},
      {"", "MDA", "20240405", 0, "DMA", "4/5/2024  "},
      {"", "AMD", "20240405", 2, "DMA", "2024 d'abril del 5"},
      {"", "", "20240405", 0, "MA", "4/2024 "},
      {"", "", "20240405", 2, "MA", "abril del 2024"},
      {"", "", "20240405", 0, "dma", "5/4/2024  "},
      {"", "", "20240405", 2, "dMa", "5 d'abril del 2024"},
      {"", "dma", "20240405", 0, "DMA", "          "},
      {"", "dma", "20240405", 2, "DMA", ""},
      {"-", "", "20240405", 0, "DMA", "5-4-2024  "},
      {".", "", "20240405", 0, "DMA", "5.4.2024  "},
      {"-x", "", "20240405", 0, "DMA", "5-4-2024  "},  // first character only
      {" -", "", "20240405", 0, "DMA", "5/4/2024  "},  // a leading blank gives the default
      {"", "   ", "20240405", 0, "DMA", "5/4/2024  "},
      {"", "DM", "20240405", 0, "DMA", "5/4       "},  // the padding blank selects nothing
      {"", "AMDX", "20240405", 0, "DMA", "2024/4/5  "},
      // A letter other than D, M, A selects no field, even when the format holds it.
      {"", "DXA", "20240405", 0, "DMAX", "5/2024     "},
      {"", "XDA", "20240405", 2, "DMAX", "5 del 2024"},
      // Styles below -1: the month's share of the width is style + 2.
      {"", "", "20240405", -2, "DMA", "5/4/2024"},
      {"", "", "20240415", -2, "DMA", "15/4/202"},
      {"", "", "20240405", -3, "DMA", "5/4/202"},
      {"", "", "00010101", -1, "DMA", "0001-01-01"},
      {"", "", "00010101", 0, "DMA", "1/1/0001  "},
      {"", "", "202404", -1, "DMA", "2024-04-00"},
      {"", "", "202404", 0, "DMA", "0/4/2024  "},
      {"", "", "00000000", -1, "DMA", "0000-00-00"},
      {"", "", "00000000", 0, "DMA", "          "},
      {"", "", "00000000", 2, "DMA", ""},
      {"", "", "", -1, "DMA", "0000-00-00"},
      // Style -1 ignores the settings and the format text.
      {"-", "AMD", "20240405", -1, "", "2024-04-05"},
      // A month outside 1 to 12 shows its number in the long styles too.
      {"", "", "20241305", 1, "DMA", "5/13/2024  "},
      {"", "", "20241305", 2, "DMA", "5 de 13 del 2024"},
      {"", "", "20240005", 1, "DMA", "5/0/2024   "},
      {"", "", "20240005", 2, "DMA", "5 de 0 del 2024"},
      // A width of 0 or below gives the empty text.
      {"", "", "20240405", 0, "", ""},
      {"", "", "20240405", 0, "x", ""},
      {"", "", "20240405", -3, "M", ""},
  };
  // Every row is checked in Catalan, hence "d'abril del" in the long style.
  SetDateLanguage("CAT");
  for (const Row& row : rows) {
    // Each row writes its own file and takes a new settings object, so no row sees the settings of
    // the row before.
    UseSettings(row.separator, row.order);
    EXPECT_EQ(Text(row.date, row.style, row.format), row.text)
        << "separator \"" << row.separator << "\" order \"" << row.order << "\" " << row.date
        << " style " << row.style << " format " << row.format;
  }
}

// Settings are read only at the first call whose style needs them, and are then kept however the
// file changes, until a new settings object is made.
TEST_F(DateTextTest, SettingsAreReadWhereAStyleFirstNeedsThemThenKeptForTheRun) {
  UseSettings("-", "AMD");
  EXPECT_EQ(Text("20240405", -1, "dma"), "2024-04-05");  // the ISO form reads no file
  EXPECT_FALSE(display_.loaded);

  // Rewriting the file after the ISO call shows that nothing was read when `display_` was made or
  // at that call.
  WriteWholeFile(root_ + "Nuro.ini", "[Usuari]\r\nDatCaracter=.\r\nDatOrdre=MDA\r\n");
  EXPECT_EQ(Text("20240405", 0, "DMA"), "4.5.2024  ");  // the first style that needs them
  EXPECT_TRUE(display_.loaded);
  WriteWholeFile(root_ + "Nuro.ini", "[Usuari]\r\nDatCaracter=-\r\nDatOrdre=AMD\r\n");
  EXPECT_EQ(Text("20240405", 0, "DMA"), "4.5.2024  ");  // kept: the file is not read again
  SetDateLanguage("CAT");
  // The language is taken at every call while the kept order MDA still applies: month first, then
  // day, then year.
  EXPECT_EQ(Text("20240405", 2, "DMA"), "abril del 5 del 2024");

  // Same file, new object: it reads the "-" and AMD now in the file, giving year first with
  // dashes.
  DateDisplaySettings next_run{root_ + "Nuro.ini"};  // another run reads them afresh
  EXPECT_EQ(DateText(PackDigits("20240405"), 0, "DMA", &next_run), "2024-4-5  ");
}

TEST_F(DateTextTest, MissingFileGivesTheDefaults) {
  // The file sits in a folder that does not exist; `root_.back()` reuses the scratch folder's
  // trailing separator.
  display_ = {root_ + "missing" + root_.back() + "Nuro.ini"};
  EXPECT_EQ(Text("20240405", 0, "DMA"), "5/4/2024  ");
}

}  // namespace
