// The POSIX back end's own rules: what Windows does by itself and a POSIX file system needs to be
// made to do (a replace keeps the name on disk, links, devices and FIFOs), and the text conversion.
// The rules both back ends share are in ../files_test.cc.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "support/test_support.h"

namespace {

// Opens into `file`; the error number.
Error Open(const std::string& path, FileAccess access, FileCreate create, FileShare share,
           OwnedFile* file) {
  return FileOpen(path, access, create, share, file->put());
}

std::string ReadThrough(const OwnedFile& file) {
  std::string content;
  EXPECT_EQ(FileReadAll(file.get(), &content), kErrNone);
  return content;
}

TEST(PosixFiles, FileReplaceKeepsTheNameOnDisk) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "new.tmp", "new");
  WriteWholeFile(folder + "Nuro.ini", "old");
  EXPECT_EQ(FileReplace(folder + "new.tmp", folder + "NURO.INI"), kErrNone);
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{"Nuro.ini"});
  EXPECT_EQ(ReadWholeFile(folder + "Nuro.ini"), "new");

  // A missing target is simply taken.
  WriteWholeFile(folder + "b.tmp", "b");
  EXPECT_EQ(FileReplace(folder + "b.tmp", folder + "Nou.ini"), kErrNone);
  EXPECT_EQ(ReadWholeFile(folder + "Nou.ini"), "b");
}

TEST(PosixFiles, TextConversion) {
  const struct {
    CodePage page;
    std::string text, system;
  } to_system[] = {
      {CodePage::kOem, "abc", "abc"},
      {CodePage::kOem, "\x87\x80\xA4", "\xC3\xA7\xC3\x87\xC3\xB1"},
      {CodePage::kOem, "\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},
      {CodePage::kAnsi, "\xE7\x80", "\xC3\xA7\xE2\x82\xAC"},
      {CodePage::kAnsi,
       "a\x81"
       "b",
       "a?b"},  // a byte with no character in the code page
  };
  for (const auto& c : to_system) {
    SetConversionCodePage(c.page);
    EXPECT_EQ(TextToSystem(c.text), c.system) << c.text;
  }
  const struct {
    CodePage page;
    std::string system, text;
  } from_system[] = {
      {CodePage::kOem, "\xC3\xA7", "\x87"},
      {CodePage::kOem, "x\xE2\x82\xACy", "x?y"},
      {CodePage::kOem, "\xF0\x9F\x98\x80!", "?!"},
      {CodePage::kOem, "a\xC3", "a?"},    // a sequence cut short
      {CodePage::kOem, "a\xC3z", "a?z"},  // a broken sequence
      {CodePage::kAnsi, "\xE2\x82\xAC", "\x80"},
      {CodePage::kAnsi, "\xE2\x96\x91", "?"},
  };
  for (const auto& c : from_system) {
    SetConversionCodePage(c.page);
    EXPECT_EQ(TextFromSystem(c.system), c.text) << c.system;
  }
  SetConversionCodePage(CodePage::kAnsi);
}

}  // namespace

namespace links {

void Link(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The suite's 75 stands for every failure it has no number of its own for; the system's own code
// stays readable behind it (and behind the numbers it has), for the run log.
TEST(PosixFiles, AFailureKeepsTheSystemsOwnCode) {
  std::string folder = MakeScratchFolder();
  std::filesystem::create_symlink("loop", folder + "loop");
  std::filesystem::create_directory(folder + "sub");
  const struct {
    const char* name;
    FileAccess access;
    int16_t error;
    int32_t system_error;
  } cases[] = {
      {"loop", FileAccess::kRead, kErrPathAccess, ELOOP},
      {"loop/a.ini", FileAccess::kRead, kErrPathAccess, ELOOP},
      {"missing.ini", FileAccess::kRead, kErrFileNotFound, ENOENT},
      {"sub", FileAccess::kWrite, kErrAccessDenied, EISDIR},
  };
  for (const auto& c : cases) {
    OwnedFile file;
    EXPECT_EQ(Open(folder + c.name, c.access, FileCreate::kOpenExisting, FileShare::kShared, &file),
              Error(c.error, c.system_error))
        << c.name;
  }
  // A failure the system did not cause has no code behind it.
  OwnedFile file;
  EXPECT_EQ(Open(std::string("a\0b", 3), FileAccess::kRead, FileCreate::kOpenExisting,
                 FileShare::kShared, &file),
            Error(kErrPathAccess, 0));
}

}  // namespace links

TEST(PosixFiles, CreatingOrEmptyingNeverWritesThroughALink) {
  using links::Link;
  const struct {
    FileCreate create;
    bool target_exists;
    std::string link_name;  // in another letter case than the name opened, or the same
  } cases[] = {
      {FileCreate::kCreateAlways, true, "LIST.TMP"}, {FileCreate::kCreateAlways, false, "dir.tmp"},
      {FileCreate::kOpenAlways, true, "list.tmp"},   {FileCreate::kOpenAlways, false, "LIST.TMP"},
      {FileCreate::kCreateNew, true, "List.Tmp"},    {FileCreate::kCreateNew, false, "LIST.TMP"},
  };
  for (const auto& c : cases) {
    std::string folder = MakeScratchFolder();
    std::filesystem::create_directory(folder + "tmp");
    std::string victim = folder + "victim";
    if (c.target_exists) {
      WriteWholeFile(victim, "kept");
      ASSERT_EQ(chmod(victim.c_str(), 0444), 0);  // not even read-only stops the new file
    }
    Link("../victim", folder + "tmp/" + c.link_name);
    std::string opened = c.link_name == "dir.tmp" ? "DIR.TMP" : "LIST.TMP";
    OwnedFile file;
    ASSERT_EQ(
        Open(folder + "tmp\\" + opened, FileAccess::kWrite, c.create, FileShare::kExclusive, &file),
        kErrNone)
        << c.link_name;
    EXPECT_EQ(FileWrite(file.get(), "new"), kErrNone);
    file.reset();
    std::string path = folder + "tmp/" + c.link_name;
    EXPECT_FALSE(links::IsLink(path)) << c.link_name;
    EXPECT_EQ(ReadWholeFile(path), "new") << c.link_name;
    EXPECT_EQ(NamesInFolder(folder + "tmp"), std::vector<std::string>{c.link_name});
    if (c.target_exists)
      EXPECT_EQ(ReadWholeFile(victim), "kept") << c.link_name;
    else
      EXPECT_FALSE(FileExistsForTest(victim)) << c.link_name;
  }

  // Reading and writing an existing file still go where a link points: only creating and
  // emptying replace it.
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "real.ini", "[A]\r\n");
  Link("real.ini", folder + "Nuro.ini");
  OwnedFile file;
  ASSERT_EQ(Open(folder + "nuro.ini", FileAccess::kRead, FileCreate::kOpenExisting,
                 FileShare::kShared, &file),
            kErrNone);
  EXPECT_EQ(ReadThrough(file), "[A]\r\n");
}

TEST(PosixFiles, DeletingAndReplacingTakeTheLinkNotItsTarget) {
  std::string folder = MakeScratchFolder();
  std::filesystem::create_directories(folder + "elsewhere/inner");
  WriteWholeFile(folder + "elsewhere/.hidden", "h");
  WriteWholeFile(folder + "elsewhere/fixed", "f");
  ASSERT_EQ(chmod((folder + "elsewhere/fixed").c_str(), 0444), 0);
  links::Link("elsewhere/fixed", folder + "JOBTAR.INI");
  links::Link("elsewhere", folder + "JOBHTTP.INI");

  // A link to a read-only file is no read-only file itself.
  EXPECT_EQ(FileDelete(folder + "jobtar.ini"), kErrNone);
  EXPECT_FALSE(links::IsLink(folder + "JOBTAR.INI"));
  EXPECT_EQ(FolderRemove(folder + "JOBHTTP.INI"), kErrPathAccess);
  EXPECT_TRUE(links::IsLink(folder + "JOBHTTP.INI"));

  std::vector<FoundEntry> entries;
  ASSERT_EQ(FindFiles(folder + "job*.ini", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attributes, kAttrLink | kAttrFolder);

  WriteWholeFile(folder + "new.tmp", "new");
  EXPECT_EQ(FileReplace(folder + "new.tmp", folder + "JOBHTTP.INI"), kErrNone);
  EXPECT_EQ(ReadWholeFile(folder + "JOBHTTP.INI"), "new");
  EXPECT_EQ(ReadWholeFile(folder + "elsewhere/.hidden"), "h");
  EXPECT_EQ(ReadWholeFile(folder + "elsewhere/fixed"), "f");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "elsewhere/inner"));
  ASSERT_EQ(chmod((folder + "elsewhere/fixed").c_str(), 0644), 0);
}

TEST(PosixFiles, OnlyRegularFilesOpenAndNoneBlocks) {
  std::string folder = MakeScratchFolder();
  ASSERT_EQ(mkfifo((folder + "DIR.TMP").c_str(), 0644), 0);
  std::filesystem::create_directory(folder + "Ple");
  links::Link("/dev/zero", folder + "Nuro.ini");
  links::Link("DIR.TMP", folder + "fifo.lnk");
  // Each open would block for ever, or read without end, if it were let through. (An open that
  // may create the file replaces a link, so the links are only opened as they stand.)
  const struct {
    const char* name;
    FileAccess access;
    FileCreate create;
  } opens[] = {
      {"DIR.TMP", FileAccess::kRead, FileCreate::kOpenExisting},
      {"dir.tmp", FileAccess::kWrite, FileCreate::kOpenExisting},
      {"DIR.TMP", FileAccess::kRead, FileCreate::kOpenAlways},
      {"DIR.TMP", FileAccess::kReadWrite, FileCreate::kOpenAlways},
      {"Ple", FileAccess::kRead, FileCreate::kOpenExisting},
      {"Ple", FileAccess::kWrite, FileCreate::kOpenAlways},
      {"Nuro.ini", FileAccess::kRead, FileCreate::kOpenExisting},
      {"Nuro.ini", FileAccess::kReadWrite, FileCreate::kOpenExisting},
      {"fifo.lnk", FileAccess::kRead, FileCreate::kOpenExisting},
      {"fifo.lnk", FileAccess::kWrite, FileCreate::kOpenExisting},
  };
  for (const auto& o : opens) {
    OwnedFile file;
    EXPECT_NE(Open(folder + o.name, o.access, o.create, FileShare::kShared, &file), kErrNone)
        << o.name;
    EXPECT_FALSE(file) << o.name;
  }
  struct stat st;
  ASSERT_EQ(lstat((folder + "DIR.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Creating over a FIFO does not block either: a regular file takes its place.
  OwnedFile file;
  ASSERT_EQ(Open(folder + "DIR.TMP", FileAccess::kWrite, FileCreate::kCreateAlways,
                 FileShare::kShared, &file),
            kErrNone);
  EXPECT_EQ(FileWrite(file.get(), "listing"), kErrNone);
  file.reset();
  ASSERT_EQ(lstat((folder + "DIR.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadWholeFile(folder + "DIR.TMP"), "listing");
}
