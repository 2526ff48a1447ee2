#include "dispatch/job_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/error_numbers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(RandomName, DrawsFromTheFirstCharactersOfTheAlphabet) {
  EXPECT_TRUE(std::regex_match(RandomName(8, 35), std::regex("[0-9A-VXYZ]{8}")));
  // One call reseeds once and draws every character: a long name shows the alphabet's range.
  std::string digits_and_letters = RandomName(5000, 35);
  EXPECT_TRUE(std::regex_match(digits_and_letters, std::regex("[0-9A-VXYZ]+")));
  for (char c : std::string("0Z")) EXPECT_NE(digits_and_letters.find(c), std::string::npos) << c;
  std::string all = RandomName(5000, 40);
  for (char c : std::string("#$-_~")) EXPECT_NE(all.find(c), std::string::npos) << c;
  EXPECT_EQ(all.find('W'), std::string::npos);
  EXPECT_EQ(RandomName(0, 35), "");
  EXPECT_EQ(RandomName(-3, 35), "");
  EXPECT_EQ(RandomName(5, 1), "00000");
}

TEST(RemovePath, ResultsForTheJobFilePaths) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "JOBTAR.INI", "[Tar]\r\n");
  EXPECT_EQ(RemovePath(folder + "JOBTAR.INI"), kErrNone);
  EXPECT_FALSE(FileExistsForTest(folder + "JOBTAR.INI"));
  // Missing: no file matches, and no folder of that name can be removed either.
  EXPECT_EQ(RemovePath(folder + "JOBTAR.INI"), kErrPathNotFound);
  EXPECT_EQ(RemovePath(folder + "nowhere" + "/JOBTAR.INI"), kErrPathNotFound);
}

TEST(RemovePath, AReadOnlyFileStays) {
  std::string folder = MakeScratchFolder();
  std::string path = folder + "JOBHTTP.INI";
  WriteWholeFile(path, "[URL]\r\n");
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_NE(RemovePath(path), kErrNone);
  EXPECT_EQ(ReadWholeFile(path), "[URL]\r\n");
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

TEST(RemovePath, PatternsDeletePlainFilesOnly) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "a.tar", "");
  WriteWholeFile(folder + "b.TAR", "");
  WriteWholeFile(folder + "c.ini", "");
  fs::create_directory(folder + "d.tar");
  EXPECT_EQ(RemovePath(folder + "*.tar"), kErrNone);
  EXPECT_FALSE(FileExistsForTest(folder + "a.tar"));
  EXPECT_FALSE(FileExistsForTest(folder + "b.TAR"));
  EXPECT_TRUE(FileExistsForTest(folder + "c.ini"));
  EXPECT_TRUE(FileExistsForTest(folder + "d.tar"));

  // A path that names a folder finds only the folder's own entry: nothing is removed.
  WriteWholeFile(folder + "d.tar/inner", "");
  EXPECT_EQ(RemovePath(folder + "d.tar"), kErrNone);
  EXPECT_TRUE(FileExistsForTest(folder + "d.tar/inner"));

  // A path ending in the separator stands for all files of that folder.
  EXPECT_EQ(RemovePath(folder + "d.tar\\"), kErrNone);
  EXPECT_FALSE(FileExistsForTest(folder + "d.tar/inner"));
  EXPECT_TRUE(FileExistsForTest(folder + "d.tar"));
}

}  // namespace
