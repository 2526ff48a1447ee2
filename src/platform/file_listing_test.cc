// The order of the listing, the same on both systems: in each folder its files in the order of
// their names' bytes, then its subfolders in that order, each with everything below it.
#include "platform/file_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "support/test_support.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

TEST(Listing, FilesInNameOrderThenSubfoldersDepthFirstOnEverySystem) {
  // Capitals come before small letters, as bytes do; a file system that orders its names another
  // way (NTFS ignores their case, ext4 hashes them) does not change the listing.
  const std::string root = MakeScratchFolder() + "DOCUMENT" + kSeparator;
  auto at = [&](std::string name) {
    for (char& c : name)
      if (c == '/') c = kSeparator;
    return root + name;
  };
  for (const char* folder : {"t", "S", "S/b", "S/a", "a"})
    std::filesystem::create_directories(std::filesystem::u8path(at(folder)));
  const std::vector<std::string> want = {
      "C.xml",     "a.xml",     "b.xml",   "S/Z.xml", "S/y.xml",
      "S/a/x.xml", "S/b/x.xml", "a/x.xml", "t/x.xml",
  };
  for (auto it = want.rbegin(); it != want.rend(); ++it) WriteWholeFile(at(*it), "x");
  std::vector<std::string> listed;
  Error error = ListFilesBelow(root, [&](const ListedEntry& entry) {
    EXPECT_EQ(entry.passed_over, PassedOver::kNone) << entry.passed_over_name;
    listed.push_back(entry.path);
  });
  EXPECT_EQ(error, kErrNone);
  std::vector<std::string> expected;
  for (const std::string& name : want) expected.push_back(at(name));
  EXPECT_EQ(listed, expected);
}

}  // namespace
