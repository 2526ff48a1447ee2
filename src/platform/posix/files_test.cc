// The POSIX back end's own rules: Windows file semantics on a POSIX file system.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "support/test_support.h"

namespace {

FileHandle Open(const std::string& path, FileAccess access, FileCreate create, FileShare share,
                int16_t* error = nullptr) {
  return FileOpen(path, access, create, share, error);
}

std::string ReadThrough(FileHandle file) {
  std::string content;
  EXPECT_TRUE(FileReadAll(file, &content));
  return content;
}

std::vector<std::string> NamesOnDisk(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PosixFiles, MissingComponentsResolveIgnoringCase) {
  std::string folder = MakeScratchFolder();
  std::filesystem::create_directory(folder + "Dades");
  WriteWholeFile(folder + "Dades/Sessio.ini", "content");

  for (const char* name :
       {"Dades\\Sessio.ini", "DADES\\SESSIO.INI", "dades/sessio.ini", "Dades\\sESSIO.ini"}) {
    int16_t error = -1;
    FileHandle file = Open(folder + name, FileAccess::kRead, FileCreate::kOpenExisting,
                           FileShare::kShared, &error);
    ASSERT_NE(file, kNoFile) << name;
    EXPECT_EQ(error, kErrNone);
    EXPECT_EQ(ReadThrough(file), "content") << name;
    FileClose(file);
  }
  EXPECT_TRUE(PathExists(folder + "DADES\\SESSIO.INI"));
  EXPECT_EQ(ChangeDirectory(folder + "dADES"), kErrNone);
  EXPECT_EQ(std::filesystem::current_path().filename(), "Dades");
  std::filesystem::current_path("/");

  // Creating and replacing a file whose name exists in another case reuse that file.
  FileHandle file = Open(folder + "Dades\\SESSIO.INI", FileAccess::kWrite,
                         FileCreate::kCreateAlways, FileShare::kExclusive);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(FileWrite(file, "new"));
  FileClose(file);
  EXPECT_EQ(NamesOnDisk(folder + "Dades"), std::vector<std::string>{"Sessio.ini"});
  EXPECT_EQ(ReadWholeFile(folder + "Dades/Sessio.ini"), "new");
  int16_t error = -1;
  EXPECT_EQ(Open(folder + "dades\\sessio.INI", FileAccess::kWrite, FileCreate::kCreateNew,
                 FileShare::kExclusive, &error),
            kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);

  // A missing file in a folder written in another case is created beside the real folder's files.
  file = Open(folder + "DADES\\Nou.ini", FileAccess::kWrite, FileCreate::kCreateAlways,
              FileShare::kExclusive);
  ASSERT_NE(file, kNoFile);
  FileClose(file);
  EXPECT_EQ(NamesOnDisk(folder), std::vector<std::string>{"Dades"});
  EXPECT_TRUE(FileExistsForTest(folder + "Dades/Nou.ini"));

  EXPECT_EQ(FileDelete(folder + "DADES\\NOU.INI"), kErrNone);
  EXPECT_FALSE(FileExistsForTest(folder + "Dades/Nou.ini"));
}

TEST(PosixFiles, ErrorNumbersForMissingFileAndMissingFolder) {
  std::string folder = MakeScratchFolder();
  std::filesystem::create_directory(folder + "Ple");
  WriteWholeFile(folder + "Ple/a.txt", "a");
  const struct {
    const char* what;
    int16_t error;
    int16_t expected;
  } cases[] = {
      {"open a missing file",
       [&] {
         int16_t e = -1;
         Open(folder + "nofile.txt", FileAccess::kRead, FileCreate::kOpenExisting,
              FileShare::kShared, &e);
         return e;
       }(),
       kErrFileNotFound},
      {"open in a missing folder",
       [&] {
         int16_t e = -1;
         Open(folder + "nodir\\file.txt", FileAccess::kRead, FileCreate::kOpenExisting,
              FileShare::kShared, &e);
         return e;
       }(),
       kErrPathNotFound},
      {"create in a missing folder",
       [&] {
         int16_t e = -1;
         Open(folder + "nodir\\file.txt", FileAccess::kWrite, FileCreate::kCreateAlways,
              FileShare::kExclusive, &e);
         return e;
       }(),
       kErrPathNotFound},
      {"open a folder for writing",
       [&] {
         int16_t e = -1;
         Open(folder + "Ple", FileAccess::kWrite, FileCreate::kOpenAlways, FileShare::kShared, &e);
         return e;
       }(),
       kErrAccessDenied},
      {"delete a missing file", FileDelete(folder + "nofile.txt"), kErrFileNotFound},
      {"delete in a missing folder", FileDelete(folder + "nodir\\file.txt"), kErrPathNotFound},
      {"delete a folder", FileDelete(folder + "Ple"), kErrAccessDenied},
      {"remove a missing folder", FolderRemove(folder + "nodir"), kErrPathNotFound},
      {"remove a folder that is not empty", FolderRemove(folder + "Ple"), kErrPathAccess},
      {"enter a missing folder", ChangeDirectory(folder + "nodir"), kErrPathNotFound},
      {"replace from a missing file", FileReplace(folder + "nofile.txt", folder + "Ple\\a.txt"),
       kErrFileNotFound},
      {"find in a missing folder",
       [&] {
         std::vector<FoundEntry> entries;
         return FindFiles(folder + "nodir\\*.*", &entries);
       }(),
       kErrPathNotFound},
      {"find nothing",
       [&] {
         std::vector<FoundEntry> entries;
         return FindFiles(folder + "*.xml", &entries);
       }(),
       kErrFileNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
  EXPECT_EQ(ReadWholeFile(folder + "Ple/a.txt"), "a");

  // A folder does not open for reading either, as on Windows.
  int16_t error = -1;
  EXPECT_EQ(FileOpen(folder + "Ple", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kShared, &error),
            kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
}

TEST(PosixFiles, ExclusiveOpenRefusedWhileAnotherHolds) {
  std::string path = MakeScratchFolder() + "JOBTAR.INI";
  WriteWholeFile(path, "held");

  FileHandle holder =
      Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive);
  ASSERT_NE(holder, kNoFile);
  const struct {
    FileAccess access;
    FileCreate create;
    FileShare share;
  } attempts[] = {
      {FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared},
      {FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive},
      {FileAccess::kReadWrite, FileCreate::kOpenAlways, FileShare::kShared},
      {FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive},
  };
  for (const auto& a : attempts) {
    int16_t error = -1;
    EXPECT_EQ(Open(path, a.access, a.create, a.share, &error), kNoFile);
    EXPECT_EQ(error, kErrAccessDenied);
  }
  EXPECT_EQ(FileDelete(path), kErrAccessDenied);
  FileClose(holder);
  EXPECT_EQ(ReadWholeFile(path), "held");  // the refused create did not cut it

  // A shared holder lets shared opens in and keeps exclusive ones out.
  holder = Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  ASSERT_NE(holder, kNoFile);
  FileHandle second = Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  EXPECT_NE(second, kNoFile);
  FileClose(second);
  int16_t error = -1;
  EXPECT_EQ(
      Open(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kExclusive, &error),
      kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileDelete(path), kErrAccessDenied);
  FileClose(holder);

  FileHandle free_now =
      Open(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kExclusive);
  EXPECT_NE(free_now, kNoFile);
  FileClose(free_now);
  EXPECT_EQ(FileDelete(path), kErrNone);
}

TEST(PosixFiles, FileReplaceWhileAnotherHoldsTheTarget) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "new.tmp", "new");
  WriteWholeFile(folder + "Nuro.ini", "old");
  FileHandle holder =
      Open(folder + "Nuro.ini", FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  ASSERT_NE(holder, kNoFile);
  EXPECT_EQ(FileReplace(folder + "new.tmp", folder + "Nuro.ini"), kErrAccessDenied);
  EXPECT_EQ(ReadWholeFile(folder + "Nuro.ini"), "old");
  EXPECT_EQ(ReadWholeFile(folder + "new.tmp"), "new");
  FileClose(holder);

  EXPECT_EQ(FileReplace(folder + "new.tmp", folder + "NURO.INI"), kErrNone);
  EXPECT_EQ(NamesOnDisk(folder), std::vector<std::string>{"Nuro.ini"});
  EXPECT_EQ(ReadWholeFile(folder + "Nuro.ini"), "new");

  // A missing target is simply taken.
  WriteWholeFile(folder + "b.tmp", "b");
  EXPECT_EQ(FileReplace(folder + "b.tmp", folder + "Nou.ini"), kErrNone);
  EXPECT_EQ(ReadWholeFile(folder + "Nou.ini"), "b");
}

TEST(PosixFiles, NoWriteBitMeansReadOnlyAlsoForRoot) {
  std::string folder = MakeScratchFolder();
  std::string path = folder + "Fix.ini";
  WriteWholeFile(path, "fixed");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  WriteWholeFile(folder + "new.tmp", "new");

  for (FileAccess access : {FileAccess::kWrite, FileAccess::kReadWrite})
    for (FileCreate create :
         {FileCreate::kOpenExisting, FileCreate::kOpenAlways, FileCreate::kCreateAlways}) {
      int16_t error = -1;
      EXPECT_EQ(Open(path, access, create, FileShare::kShared, &error), kNoFile);
      EXPECT_EQ(error, kErrAccessDenied);
    }
  int16_t error = -1;
  EXPECT_EQ(Open(folder + "FIX.INI", FileAccess::kWrite, FileCreate::kCreateAlways,
                 FileShare::kShared, &error),
            kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileDelete(path), kErrAccessDenied);
  EXPECT_EQ(FileReplace(folder + "new.tmp", path), kErrAccessDenied);
  EXPECT_EQ(ReadWholeFile(path), "fixed");
  EXPECT_TRUE(FileExistsForTest(folder + "new.tmp"));

  FileHandle reader =
      Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive);
  ASSERT_NE(reader, kNoFile);
  EXPECT_EQ(ReadThrough(reader), "fixed");
  FileClose(reader);

  std::vector<FoundEntry> entries;
  ASSERT_EQ(FindFiles(folder + "fix.ini", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Fix.ini");
  EXPECT_EQ(entries[0].attributes, kAttrReadOnly);

  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(FileDelete(path), kErrNone);
}

TEST(PosixFiles, FindFilesPatterns) {
  std::string folder = MakeScratchFolder();
  for (const char* name : {"a.txt", "B.TXT", "ab.txt", "c.Log", "noext"})
    WriteWholeFile(folder + name, "");
  std::filesystem::create_directory(folder + "Sub");
  WriteWholeFile(folder + "Sub/d.xml", "");

  const struct {
    std::string pattern;
    int16_t error;
    std::vector<std::string> names;  // "." and ".." left aside
  } cases[] = {
      {"*.*", kErrNone, {"B.TXT", "Sub", "a.txt", "ab.txt", "c.Log", "noext"}},
      {"*", kErrNone, {"B.TXT", "Sub", "a.txt", "ab.txt", "c.Log", "noext"}},
      {"*.TXT", kErrNone, {"B.TXT", "a.txt", "ab.txt"}},
      {"?.txt", kErrNone, {"B.TXT", "a.txt"}},
      {"??.txt", kErrNone, {"ab.txt"}},
      {"A*", kErrNone, {"a.txt", "ab.txt"}},
      {"*.lo?", kErrNone, {"c.Log"}},
      {"NOEXT", kErrNone, {"noext"}},
      {"sub", kErrNone, {"Sub"}},
      {"SUB\\*.XML", kErrNone, {"d.xml"}},
      {"x*", kErrFileNotFound, {}},
      {"a.txt?", kErrFileNotFound, {}},
  };
  for (const auto& c : cases) {
    std::vector<FoundEntry> entries;
    EXPECT_EQ(FindFiles(folder + c.pattern, &entries), c.error) << c.pattern;
    std::vector<std::string> names;
    for (const FoundEntry& e : entries) {
      if (e.name == "." || e.name == "..") {
        EXPECT_EQ(e.attributes & kAttrFolder, kAttrFolder);
        continue;
      }
      names.push_back(e.name);
      EXPECT_EQ(e.attributes, e.name == "Sub" ? kAttrFolder : 0u) << e.name;
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST(PosixFiles, NamesConvertThroughTheCodePage) {
  std::string folder = MakeScratchFolder();

  SetConversionCodePage(CodePage::kOem);
  FileHandle file = Open(folder +
                             "Fa\x87"
                             "ana.txt",
                         FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive);
  ASSERT_NE(file, kNoFile);
  FileClose(file);
  EXPECT_EQ(NamesOnDisk(folder), std::vector<std::string>{"Fa\xC3\xA7"
                                                          "ana.txt"});
  std::vector<FoundEntry> entries;
  ASSERT_EQ(FindFiles(folder + "*.txt", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name,
            "Fa\x87"
            "ana.txt");

  // A character the code page lacks comes back as "?".
  WriteWholeFile(folder + "\xE2\x82\xAC.dat", "");  // the euro sign
  ASSERT_EQ(FindFiles(folder + "*.dat", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "?.dat");

  // The same bytes in the ANSI code page.
  SetConversionCodePage(CodePage::kAnsi);
  ASSERT_EQ(FindFiles(folder + "*.dat", &entries), kErrNone);
  EXPECT_EQ(entries[0].name, "\x80.dat");
  ASSERT_EQ(FindFiles(folder + "*.txt", &entries), kErrNone);
  EXPECT_EQ(entries[0].name,
            "Fa\xE7"
            "ana.txt");
  EXPECT_TRUE(PathExists(folder + "Fa\xE7"
                                  "ana.txt"));
  EXPECT_FALSE(PathExists(folder + "Fa\x87"
                                   "ana.txt"));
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
    FileHandle file =
        Open(folder + "tmp\\" + opened, FileAccess::kWrite, c.create, FileShare::kExclusive);
    ASSERT_NE(file, kNoFile) << c.link_name;
    EXPECT_TRUE(FileWrite(file, "new"));
    FileClose(file);
    std::string path = folder + "tmp/" + c.link_name;
    EXPECT_FALSE(links::IsLink(path)) << c.link_name;
    EXPECT_EQ(ReadWholeFile(path), "new") << c.link_name;
    EXPECT_EQ(NamesOnDisk(folder + "tmp"), std::vector<std::string>{c.link_name});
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
  FileHandle file =
      Open(folder + "nuro.ini", FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(ReadThrough(file), "[A]\r\n");
  FileClose(file);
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
    int16_t error = kErrNone;
    FileHandle file = Open(folder + o.name, o.access, o.create, FileShare::kShared, &error);
    EXPECT_EQ(file, kNoFile) << o.name;
    EXPECT_NE(error, kErrNone) << o.name;
    FileClose(file);
  }
  struct stat st;
  ASSERT_EQ(lstat((folder + "DIR.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Creating over a FIFO empties nothing and does not block either; deleting it is allowed.
  EXPECT_EQ(Open(folder + "DIR.TMP", FileAccess::kWrite, FileCreate::kCreateAlways,
                 FileShare::kExclusive),
            kNoFile);
  EXPECT_EQ(FileDelete(folder + "DIR.TMP"), kErrNone);
  FileHandle file =
      Open(folder + "DIR.TMP", FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kShared);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(FileWrite(file, "listing"));
  FileClose(file);
  EXPECT_EQ(ReadWholeFile(folder + "DIR.TMP"), "listing");
}
