#include "dispatch/job_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Digits and the letters A to Z without W only.
bool DigitsAndLettersOnly(const std::string& name) {
  const std::string allowed = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ";
  return name.find_first_not_of(allowed) == std::string::npos;
}

TEST(RandomName, DrawsFromTheFirstCharactersOfTheAlphabet) {
  std::string name = RandomName(8, 35);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_TRUE(DigitsAndLettersOnly(name)) << name;
  // One call reseeds once and draws every character: a long name shows the alphabet's range.
  std::string digits_and_letters = RandomName(5000, 35);
  EXPECT_TRUE(DigitsAndLettersOnly(digits_and_letters));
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
  // The file cannot go (70), and emptying a folder of that name finds none (76), which is returned.
  EXPECT_EQ(RemovePath(path), kErrPathNotFound);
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

// The old job file cannot go (read-only or held, in another letter case), so RemovePath falls back
// to emptying and removing a folder of that name: a real folder is emptied as before, a link to
// one is never entered.
TEST(RemovePath, TheFolderFallbackNeverEntersALink) {
  for (bool held : {false, true}) {
    std::string folder = MakeScratchFolder();
    fs::create_directories(folder + "imp/inner");
    WriteWholeFile(folder + "imp/.dot", "d");
    WriteWholeFile(folder + "imp/factura.xml", "f");
    fs::create_directory(folder + "tmp");
    std::error_code refused;
    fs::create_directory_symlink("../imp", folder + "tmp/JOBTAR.INI", refused);
    if (refused) GTEST_SKIP() << "no links here: " << refused.message();
    std::string other = folder + "tmp/jobtar.ini";
    WriteWholeFile(other, "[Tar]\r\n");
    FileHandle holder = kNoFile;
    if (held) {
      ASSERT_EQ(FileOpen(other, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                         &holder),
                kErrNone);
      ASSERT_NE(holder, kNoFile);
    } else {
      fs::permissions(other, fs::perms::all, fs::perm_options::remove);
      fs::permissions(other, fs::perms::owner_read, fs::perm_options::add);
    }
    // The link is not emptied, and removing it as a folder fails: it is no folder.
    EXPECT_EQ(RemovePath(folder + "tmp\\JOBTAR.INI"), kErrPathAccess) << held;
    FileClose(holder);
    EXPECT_EQ(ReadWholeFile(folder + "imp/.dot"), "d");
    EXPECT_EQ(ReadWholeFile(folder + "imp/factura.xml"), "f");
    EXPECT_TRUE(fs::is_directory(folder + "imp/inner"));
    EXPECT_TRUE(fs::is_symlink(folder + "tmp/JOBTAR.INI"));
    EXPECT_EQ(ReadWholeFile(other), "[Tar]\r\n");
    fs::permissions(other, fs::perms::owner_write, fs::perm_options::add);
  }

  // A real folder of that name is emptied and removed; a link inside it goes as a link.
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "outside", "o");
  fs::create_directory(folder + "JOBHTTP.INI");
  WriteWholeFile(folder + "JOBHTTP.INI/a", "a");
  fs::create_symlink("../outside", folder + "JOBHTTP.INI/b");
  WriteWholeFile(folder + "jobhttp.ini", "");
  fs::permissions(folder + "jobhttp.ini", fs::perms::all, fs::perm_options::remove);
  EXPECT_EQ(RemovePath(folder + "JOBHTTP.INI"), kErrNone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "JOBHTTP.INI")));
  EXPECT_EQ(ReadWholeFile(folder + "outside"), "o");
  fs::permissions(folder + "jobhttp.ini", fs::perms::owner_write, fs::perm_options::add);
}

TEST(RemovePath, AnEmptyPathRemovesNothing) {
  // Its fallback pattern would be "\*.*", the files of the root folder.
  EXPECT_EQ(RemovePath(""), kErrPathNotFound);
}

}  // namespace

namespace {

// The four work files as a run leaves them in `folder`, for its user alone: the listing and the
// list known by their identity, the job files by the lines written.
std::vector<WorkFile> WrittenWorkFiles(const std::string& folder) {
  std::vector<WorkFile> files = {
      {folder + "DIR.TMP", true, {}, ""},
      {folder + "LIST.TMP", true, {}, ""},
      {folder + "JOBTAR.INI", true, {}, "[Tar]\r\nArchive=A.TAR\r\nSend=HTTP\r\n"},
      {folder + "JOBHTTP.INI", true, {}, "[URL]\r\nSite=s\r\n[Files]\r\n1=A.TAR\r\n"}};
  for (WorkFile& work : files) {
    OwnedFile file;
    EXPECT_EQ(FileOpen(work.path, FileAccess::kWrite, FileCreate::kCreateAlways,
                       FileShare::kExclusive, file.put()),
              kErrNone);
    EXPECT_EQ(FileWrite(file.get(), work.content), kErrNone);
    if (work.content.empty()) work.written = FileIdentityOf(file.get());
  }
  return files;
}

TEST(CheckWorkFiles, OnlyWhatThisRunWroteLetsThePackerStart) {
  const struct {
    const char* name;
    std::function<void(const std::string& folder, std::vector<WorkFile>* files)> change;
    const char* blocked;  // the file in the way, none when the packer may start
    bool not_whole, other_content;
    WorkFileFault fault;
  } cases[] = {
      {"as written", [](auto, auto) {}, nullptr, false, false, WorkFileFault::kNone},
      // An old job file that could not be removed keeps its other keys beside this run's.
      {"old keys kept",
       [](const std::string& f, auto) {
         WriteWholeFile(f + "JOBTAR.INI", "[Tar]\r\nExtra=1\r\nArchive=A.TAR\r\nSend=HTTP\r\n");
       },
       nullptr, false, false, WorkFileFault::kNone},
      {"an earlier run's job file",
       [](const std::string& f, auto) {
         WriteWholeFile(f + "JOBHTTP.INI", "[URL]\r\nSite=s\r\n[Files]\r\n1=OLD.TAR\r\n");
       },
       "JOBHTTP.INI", false, true, WorkFileFault::kNone},
      {"a list put in the place of this run's",
       [](const std::string& f, auto) {
         fs::rename(f + "LIST.TMP", f + "LIST.OLD");
         fs::copy_file(f + "LIST.OLD", f + "LIST.TMP");
       },
       "LIST.TMP", false, false, WorkFileFault::kNotThisRun},
      {"a list not written whole",
       [](auto, std::vector<WorkFile>* files) { (*files)[1].whole = false; }, "LIST.TMP", true,
       false, WorkFileFault::kNone},
      {"a listing gone",
       [](const std::string& f, auto) { ASSERT_EQ(FileDelete(f + "DIR.TMP"), kErrNone); },
       "DIR.TMP", false, false, WorkFileFault::kMissing},
  };
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    std::vector<WorkFile> files = WrittenWorkFiles(folder);
    c.change(folder, &files);
    std::vector<PackerObstacle> obstacles = CheckWorkFiles(files);
    if (!c.blocked) {
      EXPECT_TRUE(obstacles.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(obstacles.size(), 1u) << c.name;
    EXPECT_EQ(obstacles[0].path, folder + c.blocked) << c.name;
    EXPECT_EQ(obstacles[0].not_whole, c.not_whole) << c.name;
    EXPECT_EQ(obstacles[0].other_content, c.other_content) << c.name;
    EXPECT_EQ(obstacles[0].fault, c.fault) << c.name;
  }
}

}  // namespace
