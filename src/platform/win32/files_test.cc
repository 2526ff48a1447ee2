// The Windows back end's own rules: attributes that only Windows has, links as reparse points, and
// the conversion that never swaps a character for a look-alike. The rules both back ends share are
// in ../files_test.cc.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/win32/wide_text.h"
#include "support/test_support.h"

namespace {

TEST(Win32Files, FindFilesGivesTheHiddenAttribute) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "a.ini", "x");
  WriteWholeFile(folder + "ocult.ini", "x");
  SetFileAttributesW(WideFromText(folder + "ocult.ini").c_str(), FILE_ATTRIBUTE_HIDDEN);
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "*.ini", &found), kErrNone);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "a.ini");
  EXPECT_EQ(found[0].attributes, 0u);
  EXPECT_EQ(found[1].name, "ocult.ini");
  EXPECT_EQ(found[1].attributes, kAttrHidden);
}

// A link to a folder is a reparse point; it is found as a link, and a pattern below it finds
// nothing.
TEST(Win32Files, FindFilesMarksALinkToAFolder) {
  std::string folder = MakeScratchFolder();
  CreateDirectoryW(WideFromText(folder + "fora").c_str(), nullptr);
  WriteWholeFile(folder + "fora\\a.txt", "x");
  if (!CreateSymbolicLinkW(
          WideFromText(folder + "ENLLAC").c_str(), WideFromText(folder + "fora").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no right to make links here";
  DWORD attributes = GetFileAttributesW(WideFromText(folder + "ENLLAC").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "the link made here is no reparse point";
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "enllac", &found), kErrNone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes & (kAttrLink | kAttrFolder), kAttrLink | kAttrFolder);
  EXPECT_EQ(FindFiles(folder + "ENLLAC\\*.*", &found), kErrFileNotFound);
  ASSERT_EQ(FindFiles(folder + "fora", &found), kErrNone);
  EXPECT_EQ(found[0].attributes & kAttrLink, 0u);
}

TEST(Win32Files, TextsNeverTakeALookAlike) {
  if (GetACP() != 1252 || GetOEMCP() != 850) GTEST_SKIP() << "needs code pages 1252 and 850";
  SetConversionCodePage(CodePage::kOem);
  EXPECT_EQ(TextFromWide(L"\u20ac \u0101"), "? ?");  // no euro sign in 850, no best fit
  SetConversionCodePage(CodePage::kAnsi);
  EXPECT_EQ(TextFromWide(L"\u20ac \u0101"), "\x80 ?");
}

}  // namespace
