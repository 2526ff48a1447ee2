// Names from the system come back as texts only when they convert both ways unchanged.
#include "platform/code_page_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace {

TEST(CodePageConversion, ANameComesBackOnlyWhenItConvertsBothWaysUnchanged) {
  SetConversionCodePage(CodePage::kOem);
  if (TextFromSystem("\xC3\xA7") != "\x87") {
    SetConversionCodePage(CodePage::kAnsi);
    GTEST_SKIP() << "needs code page 850";
  }
  const struct {
    const char* system;  // UTF-8
    bool exact;
    const char* text;  // code page 850
  } cases[] = {
      {"factura.xml", true, "factura.xml"},
      {"x?y.xml", true, "x?y.xml"},
      {"Fa\xC3\xA7"
       "ana.xml",
       true,
       "Fa\x87"
       "ana.xml"},
      {"x\xFFy.xml", false, nullptr},        // not UTF-8: "?" would name x?y.xml
      {"z\xC5\x81.xml", false, nullptr},     // a letter that code page 850 lacks
      {"\xE2\x82\xAC.xml", false, nullptr},  // the euro sign: in 1252, not in 850
      {"a\xCC\x81.xml", false, nullptr},     // a combining accent, no letter of its own in 850
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ExactTextFromSystem(c.system, &text), c.exact) << c.system;
    if (c.exact) {
      EXPECT_EQ(text, c.text) << c.system;
    }
  }
  SetConversionCodePage(CodePage::kAnsi);
}

}  // namespace
