// The document listing through the command interpreter, and program starts.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "platform/win32/wide_text.h"
#include "support/test_support.h"

namespace {

// The result is ignored, so a failure shows only in the checks that follow.
void MakeFolder(const std::string& path) { CreateDirectoryW(WideFromText(path).c_str(), nullptr); }

// Splits at CRLF. A closing CRLF adds no empty last line, because start moves past the end:
// "a\r\nb\r\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Folder names that would split or redirect an unquoted command line.
TEST(Win32Listing, ListsEveryDocumentWhateverTheFolderNames) {
  // Each name holds characters the command interpreter reads specially: "&", "^", parentheses, or
  // the delimiters ";", "," and "=".
  const std::vector<const char*> root_names = {"Dades & co", "Dades^x", "dades(1)", "a;b,c=d"};
  for (const char* root_name : root_names) {
    std::string scratch = MakeScratchFolder();
    std::string root = scratch + root_name + "\\";
    std::string tmp = scratch + "tmp & tmp\\";
    MakeFolder(root);
    MakeFolder(tmp);
    MakeFolder(root + "DOCUMENT");
    MakeFolder(root + "DOCUMENT\\sub & sub");
    WriteWholeFile(root + "DOCUMENT\\a.xml", "x");
    WriteWholeFile(root + "DOCUMENT\\B.XML", "x");
    WriteWholeFile(root + "DOCUMENT\\c.txt", "x");
    WriteWholeFile(root + "DOCUMENT\\sub & sub\\d.Xml", "x");
    // The listing path has a doubled separator after the tmp folder, and it must still name that
    // folder's DIR.TMP, as the read below shows.
    MakeDocumentListing(root, tmp + "\\DIR.TMP");
    std::string listing = ReadWholeFile(tmp + "DIR.TMP");
    ASSERT_GE(listing.size(), 2u) << root_name;
    // The last line of the listing also ends with CRLF.
    EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n") << root_name;
    std::vector<std::string> lines = Lines(listing);
    // Sorted because the listing's order is not checked. In byte order "B.XML" comes before
    // "a.xml". The expected lines show that ".Xml" matches regardless of case, that subfolders are
    // searched and that "c.txt" is left out.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {root + "DOCUMENT\\B.XML", root + "DOCUMENT\\a.xml",
                                         root + "DOCUMENT\\sub & sub\\d.Xml"};
    EXPECT_EQ(lines, expected) << root_name << "\n" << listing;
    // Nothing else ran: no stray file from a split or redirected command line.
    EXPECT_FALSE(FileExistsForTest(scratch + "co"));
    EXPECT_FALSE(FileExistsForTest(scratch + "tmp"));
  }
}

TEST(Win32Listing, CommandLineLongerThan256CharactersIsNotCut) {
  std::string scratch = MakeScratchFolder();
  std::string root = scratch;
  // Nests folders of 24 characters each, creating each one as it is appended, until the root
  // reaches 200 characters.
  while (root.size() < 200) {
    root += "carpeta-de-dades-llarga\\";
    MakeFolder(root);
  }
  std::string tmp = scratch + "temporal-amb-un-nom-llarg\\";
  MakeFolder(tmp);
  MakeFolder(root + "DOCUMENT");
  WriteWholeFile(root + "DOCUMENT\\a.xml", "x");
  std::string listing_path = tmp + "\\DIR.TMP";
  // A root and listing path past 256 characters together make the command line longer than that as
  // well.
  ASSERT_GT(root.size() + listing_path.size(), 256u);
  MakeDocumentListing(root, listing_path);
  EXPECT_EQ(ReadWholeFile(tmp + "DIR.TMP"), root + "DOCUMENT\\a.xml\r\n");
}

// An old listing is replaced by an empty one when the DOCUMENT folder holds no files.
TEST(Win32Listing, NoDocumentsGiveAnEmptyListing) {
  std::string root = MakeScratchFolder();
  MakeFolder(root + "DOCUMENT");
  WriteWholeFile(root + "DIR.TMP", "old\r\n");
  MakeDocumentListing(root, root + "DIR.TMP");
  EXPECT_EQ(ReadWholeFile(root + "DIR.TMP"), "");
}

}  // namespace
