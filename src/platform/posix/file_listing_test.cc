// The files below a folder as the POSIX back end lists them: which names come, in which order and
// form, and which are passed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/file_listing.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each entry as "F " and its path, or "P " and the name passed over for the reason `why`; the
// listing must return `returned`.
std::vector<std::string> Listed(const std::string& folder,
                                PassedOver why = PassedOver::kControlCharacters,
                                int16_t returned = kErrNone) {
  std::vector<std::string> got;
  Error error = ListFilesBelow(folder, [&](const ListedEntry& entry) {
    if (entry.passed_over == PassedOver::kNone) {
      EXPECT_EQ(entry.passed_over_name, "");
      got.push_back("F " + entry.path);
    } else {
      EXPECT_EQ(entry.passed_over, why);
      EXPECT_EQ(entry.path, "");
      got.push_back("P " + entry.passed_over_name);
    }
  });
  EXPECT_EQ(error, returned) << folder;
  return got;
}

// A tree with every kind of entry the listing tells apart; `root` ends with "/".
void MakeTree(const std::string& root) {
  fs::create_directories(root + "sub1/inner");
  fs::create_directories(root + "sub2");
  fs::create_directories(root + "bad\nfolder");
  fs::create_directories(root + "ACME S.L.");
  // Names that Windows programs read otherwise ("ACME S.L", a device) are ordinary here.
  for (const char* name : {"b.xml", "a.xml", "Z.xml", "aux.xml", "ACME S.L./CON.xml", "bad\x01name",
                           "sub1/d.xml", "sub1/inner/e.xml", "sub2/c.xml", "bad\nfolder/f.xml",
                           "Fa\xC3\xA7"
                           "ana.xml"})
    WriteWholeFile(root + name, "x");
  fs::create_directory_symlink("sub1", root + "link_to_folder");
  fs::create_symlink("a.xml", root + "link_to_file");
  fs::create_symlink("gone.xml", root + "dangling");
  ASSERT_EQ(mkfifo((root + "fifo").c_str(), 0600), 0);
}

TEST(PosixListing, FilesInNameOrderThenFoldersDepthFirst) {
  std::string scratch = MakeScratchFolder();
  std::string tree = scratch + "tree";
  MakeTree(tree + "/");
  SetConversionCodePage(CodePage::kOem);  // the code page of a run: "ç" is 0x87
  // Files in byte order, then each folder; the names passed over first, with nothing below them;
  // links to folders not followed, a link to a file listed, FIFOs and dangling links not.
  const std::vector<std::string> want = {
      "P " + tree + "/bad\x01name",
      "P " + tree + "/bad\nfolder",
      "F " + tree +
          "/Fa\x87"
          "ana.xml",
      "F " + tree + "/Z.xml",
      "F " + tree + "/a.xml",
      "F " + tree + "/aux.xml",
      "F " + tree + "/b.xml",
      "F " + tree + "/link_to_file",
      "F " + tree + "/ACME S.L./CON.xml",
      "F " + tree + "/sub1/d.xml",
      "F " + tree + "/sub1/inner/e.xml",
      "F " + tree + "/sub2/c.xml",
  };
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string backslashed = tree;
  for (char& ch : backslashed)
    if (ch == '/') ch = '\\';
  const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"absolute", tree},
      {"Windows separators", backslashed},
      {"relative to the current directory", "tree"},
      {"in another letter case", scratch + "TREE"},
  };
  ASSERT_EQ(chdir(scratch.c_str()), 0);
  // Each way of naming the folder lists it under its absolute name as it stands on disk.
  for (const auto& c : cases) EXPECT_EQ(Listed(c.folder), want) << c.name;
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  SetConversionCodePage(CodePage::kAnsi);
}

TEST(PosixListing, NothingBelowAFolderThatIsPassedOverMissingOrAFile) {
  std::string scratch = MakeScratchFolder();
  std::string bad = scratch + "ctl\x1b[2Jroot";
  MakeTree(bad + "/");
  EXPECT_EQ(Listed(bad), std::vector<std::string>{"P " + bad});
  EXPECT_EQ(Listed(scratch + "missing", PassedOver::kNone, kErrPathNotFound),
            std::vector<std::string>{});
  WriteWholeFile(scratch + "plain", "x");
  EXPECT_EQ(Listed(scratch + "plain", PassedOver::kNotAFolder),
            std::vector<std::string>{"P " + scratch + "plain"});
}

// A folder the system will not list (a link that leads round to itself) is passed over with the
// suite's 75 and, beside it, what the system said.
TEST(PosixListing, AFolderThatCannotBeListedKeepsTheSystemsCode) {
  std::string scratch = MakeScratchFolder();
  fs::create_directory_symlink("loop", scratch + "loop");
  std::vector<ListedEntry> got;
  Error error =
      ListFilesBelow(scratch + "loop", [&](const ListedEntry& entry) { got.push_back(entry); });
  EXPECT_EQ(error, kErrNone);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].passed_over, PassedOver::kCannotList);
  EXPECT_EQ(got[0].passed_over_name, scratch + "loop");
  EXPECT_EQ(got[0].error, Error(kErrPathAccess, ELOOP));
}

}  // namespace
