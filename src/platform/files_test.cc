// The file seam's contract, the same on every system: the rules the job relies on, run against
// whichever back end is built (natively, and under Wine for Windows). Where the systems differ by
// design, the expectation for each stands in kSystem below.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// What each system does its own way.
struct SystemRules {
  // FolderRemove of a plain file: a path error here, a missing folder on Windows.
  int16_t remove_file_as_folder;
  // A name the code page cannot hold exactly: "?" in its place here; on Windows it is passed over,
  // as no text could name that entry.
  bool lossy_names_listed;
};
#ifdef _WIN32
// The values follow the fields' order: the error FolderRemove gives for a plain file, then whether
// a name the code page cannot hold is listed.
constexpr SystemRules kSystem = {kErrPathNotFound, false};
#else
constexpr SystemRules kSystem = {kErrPathAccess, true};
#endif

// put() first closes whatever `file` held, so an owner reused across opens never leaves the
// earlier handle open; on failure it holds kNoFile and tests false.
Error Open(const std::string& path, FileAccess access, FileCreate create, FileShare share,
           OwnedFile* file) {
  return FileOpen(path, access, create, share, file->put());
}

// Opens and closes again; the error number.
Error TryOpen(const std::string& path, FileAccess access, FileCreate create, FileShare share) {
  // The owner closes the file on return, so the next case finds no holder left over from this one.
  OwnedFile file;
  Error error = Open(path, access, create, share, &file);
  // This checks the seam's rule that a handle comes back exactly when the error number is none.
  EXPECT_EQ(static_cast<bool>(file), error == kErrNone) << path;
  return error;
}

// FileReadAll reads from the current position without seeking, so this expects a freshly opened
// file: at the end of the file, the first read returns 0, the loop stops and the content is empty
// with no error.
std::string ReadThrough(const OwnedFile& file) {
  std::string content;
  EXPECT_EQ(FileReadAll(file.get(), &content), kErrNone);
  return content;
}

// The bytes go to the system as UTF-8 and so bypass the conversion code page; this makes an entry
// whose name no code page chose.
fs::path SystemName(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The write bits of owner, group and others are all removed or all added together.
void MakeReadOnly(const std::string& path, bool read_only) {
  fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(path, write, read_only ? fs::perm_options::remove : fs::perm_options::add);
}

// Each call in the table runs as the array is built, in order, before any expectation is checked;
// the delete and remove cases run while Ple still holds a.txt, which is what makes it a non-empty
// folder.
TEST(Files, ErrorNumbersTellAMissingFileFromAMissingFolder) {
  std::string folder = MakeScratchFolder();
  fs::create_directory(folder + "Ple");
  WriteWholeFile(folder + "Ple/a.txt", "a");
  // Only the error number matters here; the entries are thrown away.
  auto find = [](const std::string& pattern) {
    std::vector<FoundEntry> entries;
    return FindFiles(pattern, &entries);
  };
  const struct {
    const char* what;
    Error error;
    int16_t expected;
  } cases[] = {
      {"open a missing file",
       TryOpen(folder + "nofile.txt", FileAccess::kRead, FileCreate::kOpenExisting,
               FileShare::kShared),
       kErrFileNotFound},
      {"open in a missing folder",
       TryOpen(folder + "nodir\\file.txt", FileAccess::kRead, FileCreate::kOpenExisting,
               FileShare::kShared),
       kErrPathNotFound},
      {"create in a missing folder",
       TryOpen(folder + "nodir\\file.txt", FileAccess::kWrite, FileCreate::kCreateAlways,
               FileShare::kExclusive),
       kErrPathNotFound},
      {"create anew where a file is",
       TryOpen(folder + "Ple\\A.TXT", FileAccess::kWrite, FileCreate::kCreateNew,
               FileShare::kExclusive),
       kErrAccessDenied},
      {"open a folder for reading",
       TryOpen(folder + "Ple", FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared),
       kErrAccessDenied},
      {"open a folder for writing",
       TryOpen(folder + "Ple", FileAccess::kWrite, FileCreate::kOpenAlways, FileShare::kShared),
       kErrAccessDenied},
      {"a name with a NUL inside",
       TryOpen(folder + std::string("Ple\\a.txt\0x", 12), FileAccess::kRead,
               FileCreate::kOpenExisting, FileShare::kShared),
       kErrPathAccess},
      {"delete a missing file", FileDelete(folder + "nofile.txt"), kErrFileNotFound},
      {"delete in a missing folder", FileDelete(folder + "nodir\\file.txt"), kErrPathNotFound},
      {"delete a folder", FileDelete(folder + "Ple"), kErrAccessDenied},
      {"remove a missing folder", FolderRemove(folder + "nodir"), kErrPathNotFound},
      {"remove a folder that is not empty", FolderRemove(folder + "Ple"), kErrPathAccess},
      {"remove a file as a folder", FolderRemove(folder + "Ple\\a.txt"),
       kSystem.remove_file_as_folder},
      {"enter a missing folder", ChangeDirectory(folder + "nodir"), kErrPathNotFound},
      {"replace from a missing file", FileReplace(folder + "nofile.txt", folder + "Ple\\a.txt"),
       kErrFileNotFound},
      {"find in a missing folder", find(folder + "nodir\\*.*"), kErrPathNotFound},
      {"find nothing", find(folder + "*.xml"), kErrFileNotFound},
  };
  // After every refusal a.txt must still hold its content (a replace from a missing file moved
  // nothing), and once it is deleted the folder is empty and can be removed.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
  EXPECT_EQ(ReadWholeFile(folder + "Ple/a.txt"), "a");
  EXPECT_EQ(FileDelete(folder + "Ple\\a.txt"), kErrNone);
  EXPECT_EQ(FolderRemove(folder + "Ple"), kErrNone);
}

// The fourth spelling adds "..", "." and a doubled separator; all four must reach the same file.
TEST(Files, NamesMatchInAnyLetterCase) {
  std::string folder = MakeScratchFolder();
  fs::create_directory(folder + "Dades");
  WriteWholeFile(folder + "Dades/Sessio.ini", "content");
  for (const char* name : {"Dades\\Sessio.ini", "DADES\\SESSIO.INI", "dades\\sESSIO.ini",
                           "DADES\\..\\dades\\.\\\\sessio.ini"}) {
    OwnedFile file;
    ASSERT_EQ(Open(folder + name, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                   &file),
              kErrNone)
        << name;
    EXPECT_EQ(ReadThrough(file), "content") << name;
  }
  EXPECT_TRUE(PathExists(folder + "DADES\\SESSIO.INI"));
  // The working folder is saved and put back so that later tests do not run inside the scratch
  // folder.
  fs::path here = fs::current_path();
  EXPECT_EQ(ChangeDirectory(folder + "dADES"), kErrNone);
  // fs::equivalent compares the folders themselves, whatever the letter case of the name.
  EXPECT_TRUE(fs::equivalent(fs::current_path(), folder + "Dades"));
  fs::current_path(here);

  // Creating a file whose name exists in another case takes that file.
  OwnedFile file;
  // kCreateAlways on a name that exists in another case cuts that file instead of making a second
  // one, and keeps its spelling.
  ASSERT_EQ(Open(folder + "Dades\\SESSIO.INI", FileAccess::kWrite, FileCreate::kCreateAlways,
                 FileShare::kExclusive, &file),
            kErrNone);
  EXPECT_EQ(FileWrite(file.get(), "new"), kErrNone);
  file.reset();
  // A single entry, still spelled "Sessio.ini", shows that no second file was made.
  EXPECT_EQ(NamesInFolder(folder + "Dades"), std::vector<std::string>{"Sessio.ini"});
  EXPECT_EQ(ReadWholeFile(folder + "Dades/Sessio.ini"), "new");

  // A new file in a folder named in another case goes into that folder.
  ASSERT_EQ(Open(folder + "DADES\\Nou.ini", FileAccess::kWrite, FileCreate::kCreateAlways,
                 FileShare::kExclusive, &file),
            kErrNone);
  file.reset();
  // Only "Dades" stands in the scratch folder: no "DADES" folder was made beside it.
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{"Dades"});
  EXPECT_EQ(FileDelete(folder + "DADES\\NOU.INI"), kErrNone);
  // The helper checks the file under its stored spelling, apart from the seam's own matching.
  EXPECT_FALSE(FileExistsForTest(folder + "Dades/Nou.ini"));
}

// The holder always opens for reading with the case's sharing. While the holder shares, a second
// reader or read-write opener gets in, but one that asks for exclusive access does not; an
// exclusive holder refuses every later open, even a create.
TEST(Files, AHeldFileIsRefusedToWhatItsSharingExcludes) {
  std::string folder = MakeScratchFolder();
  std::string path = folder + "JOBTAR.INI";
  WriteWholeFile(path, "held");
  WriteWholeFile(folder + "new.tmp", "new");
  const struct {
    FileShare holder;
    FileAccess access;
    FileCreate create;
    FileShare share;
    bool opens;
  } cases[] = {
      {FileShare::kShared, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, true},
      {FileShare::kShared, FileAccess::kReadWrite, FileCreate::kOpenAlways, FileShare::kShared,
       true},
      {FileShare::kShared, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
       false},
      {FileShare::kExclusive, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
       false},
      {FileShare::kExclusive, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
       false},
      {FileShare::kExclusive, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kShared,
       false},
  };
  for (const auto& c : cases) {
    // The pointer difference gives the case's index in the table.
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    {
      OwnedFile holder;
      ASSERT_EQ(Open(path, FileAccess::kRead, FileCreate::kOpenExisting, c.holder, &holder),
                kErrNone);
      EXPECT_EQ(TryOpen(path, c.access, c.create, c.share), c.opens ? kErrNone : kErrAccessDenied);
      // Whoever holds it, it is neither deleted nor replaced meanwhile.
      EXPECT_EQ(FileDelete(path), kErrAccessDenied);
      // A replace is refused with and without the flush alike.
      EXPECT_EQ(FileReplace(folder + "new.tmp", path), kErrAccessDenied);
      EXPECT_EQ(FileReplace(folder + "new.tmp", path, FileSync::kNoFlush), kErrAccessDenied);
    }
    EXPECT_EQ(ReadWholeFile(path), "held");  // a refused create did not cut it
    // The refused replaces did not move the new file away.
    EXPECT_EQ(ReadWholeFile(folder + "new.tmp"), "new");
  }
  // Let go, it is free again.
  EXPECT_EQ(TryOpen(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kExclusive),
            kErrNone);
  EXPECT_EQ(FileReplace(folder + "new.tmp", path, FileSync::kNoFlush), kErrNone);
  EXPECT_EQ(ReadWholeFile(path), "new");
  // The replace took the source's name away: it moved the file rather than copying it.
  EXPECT_FALSE(FileExistsForTest(folder + "new.tmp"));
  EXPECT_EQ(FileDelete(path), kErrNone);
}

TEST(Files, AReadOnlyFileIsReadButNeitherWrittenNorDeletedNorReplaced) {
  std::string folder = MakeScratchFolder();
  std::string path = folder + "Fix.ini";
  WriteWholeFile(path, "fixed");
  MakeReadOnly(path, true);
  WriteWholeFile(folder + "new.tmp", "new");

  // All six pairs of a writing access and an open that can write are refused, under an upper-case
  // spelling as well.
  for (FileAccess access : {FileAccess::kWrite, FileAccess::kReadWrite})
    for (FileCreate create :
         {FileCreate::kOpenExisting, FileCreate::kOpenAlways, FileCreate::kCreateAlways})
      EXPECT_EQ(TryOpen(folder + "FIX.INI", access, create, FileShare::kShared), kErrAccessDenied);
  EXPECT_EQ(FileDelete(path), kErrAccessDenied);
  EXPECT_EQ(FileReplace(folder + "new.tmp", path), kErrAccessDenied);
  EXPECT_EQ(ReadWholeFile(path), "fixed");
  EXPECT_TRUE(FileExistsForTest(folder + "new.tmp"));

  OwnedFile reader;
  // Reading is allowed even with exclusive sharing.
  ASSERT_EQ(
      Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &reader),
      kErrNone);
  EXPECT_EQ(ReadThrough(reader), "fixed");
  reader.reset();

  std::vector<FoundEntry> entries;
  ASSERT_EQ(FindFiles(folder + "fix.ini", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Fix.ini");
  // The read-only flag must be the only attribute: the file is neither hidden nor marked as a
  // link.
  EXPECT_EQ(entries[0].attributes, kAttrReadOnly);

  // The write bits go back first, since FileDelete refuses a read-only file.
  MakeReadOnly(path, false);
  EXPECT_EQ(FileDelete(path), kErrNone);
}

// Entries in name order (bytes compared), whatever order the folder holds them in.
TEST(Files, FindFilesMatchesPatternsAndListsInNameOrder) {
  std::string folder = MakeScratchFolder();
  // The files are made out of name order, so the listing's order cannot come from the order they
  // were made in.
  for (const char* name : {"noext", "c.Log", "ab.txt", "B.TXT", "a.txt"})
    WriteWholeFile(folder + name, "");
  fs::create_directory(folder + "Sub");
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
  };
  for (const auto& c : cases) {
    std::vector<FoundEntry> entries;
    EXPECT_EQ(FindFiles(folder + c.pattern, &entries), c.error) << c.pattern;
    std::vector<std::string> names;
    for (const FoundEntry& e : entries) {
      // "." and ".." may be listed or not; when they are, they must be folders.
      if (e.name == "." || e.name == "..") {
        EXPECT_EQ(e.attributes & kAttrFolder, kAttrFolder);
        continue;
      }
      names.push_back(e.name);
      // Apart from Sub, which is a folder and nothing else, every entry is a plain file with no
      // attributes.
      EXPECT_EQ(e.attributes, e.name == "Sub" ? kAttrFolder : 0u) << e.name;
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

// The same bytes name another file once the session has switched to the OEM code page.
TEST(Files, NamesGoThroughTheCodePageInForce) {
  std::string folder = MakeScratchFolder();
  // The code page is session-wide state, so every name passed from here on goes through the OEM
  // code page until it is set back.
  SetConversionCodePage(CodePage::kOem);
  OwnedFile file;
  EXPECT_EQ(Open(folder + "Fa\x87"
                          "ana.txt",
                 FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive, &file),
            kErrNone);
  file.reset();
  // The folder listing shows the name as the system stores it, in UTF-8, while FindFiles turns it
  // back into the OEM bytes it was created with.
  EXPECT_EQ(NamesInFolder(folder), std::vector<std::string>{"Fa\xC3\xA7"
                                                            "ana.txt"});
  std::vector<FoundEntry> entries;
  ASSERT_EQ(FindFiles(folder + "*.txt", &entries), kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name,
            "Fa\x87"
            "ana.txt");

  // The euro sign: a character of the ANSI code page that code page 850 lacks.
  fs::create_directory(SystemName(folder + "\xE2\x82\xAC"));
  // Success is required only where lossy names are listed; on Windows the test checks only that no
  // entry bears a "?".
  Error found = FindFiles(folder + "*", &entries);
  std::vector<std::string> names;
  for (const FoundEntry& e : entries) names.push_back(e.name);
  if (kSystem.lossy_names_listed) {
    EXPECT_EQ(found, kErrNone);
    EXPECT_NE(std::find(names.begin(), names.end(), "?"), names.end());
  } else {
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find('?') != n.npos; }),
              0);
  }

  // Back in the ANSI code page, the euro folder is listed under its ANSI byte, and the file made
  // under OEM now has ANSI bytes, so its OEM spelling no longer names it.
  SetConversionCodePage(CodePage::kAnsi);
  ASSERT_EQ(FindFiles(folder + "*", &entries), kErrNone);
  names.clear();
  for (const FoundEntry& e : entries) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "\x80"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(),
                      "Fa\xE7"
                      "ana.txt"),
            names.end());
  EXPECT_TRUE(PathExists(folder + "Fa\xE7"
                                  "ana.txt"));
  EXPECT_FALSE(PathExists(folder + "Fa\x87"
                                   "ana.txt"));
}

TEST(Files, ReadsAndWritesReportTheirErrorNumber) {
  std::string path = MakeScratchFolder() + "Prova.ini";
  OwnedFile file;
  ASSERT_EQ(Open(path, FileAccess::kWrite, FileCreate::kCreateNew, FileShare::kExclusive, &file),
            kErrNone);
  EXPECT_EQ(FileWrite(file.get(), "[S]\r\n"), kErrNone);
  char byte = 0;
  // Starting the count at -1 shows that a failed read sets it to 0 itself.
  int64_t count = -1;
  // The file was opened for writing only, so the read must fail.
  EXPECT_NE(FileRead(file.get(), &byte, 1, &count), kErrNone);  // a write-only handle
  EXPECT_EQ(count, 0);
  file.reset();

  ASSERT_EQ(Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, &file),
            kErrNone);
  EXPECT_NE(FileWrite(file.get(), "x"), kErrNone);  // a read-only handle
  char buffer[8];
  // The buffer asks for 8 bytes, but only the 5 that were written come back.
  EXPECT_EQ(FileRead(file.get(), buffer, sizeof buffer, &count), kErrNone);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "[S]\r\n");
  EXPECT_EQ(FileRead(file.get(), buffer, sizeof buffer, &count), kErrNone);
  EXPECT_EQ(count, 0);  // the end
}

TEST(Files, AnOwnerClosesItsHandleAndPassesItOn) {
  std::string path = MakeScratchFolder() + "Prova.ini";
  WriteWholeFile(path, "x");
  auto exclusive = [&] {
    return TryOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive);
  };
  {
    OwnedFile first;
    ASSERT_EQ(
        Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &first),
        kErrNone);
    // The move leaves `first` empty, while the handle stays open under `second`.
    OwnedFile second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(exclusive(), kErrAccessDenied);
    // A move assignment hands the handle back; it is still open, and it is closed only once, at
    // the end of the scope.
    first = std::move(second);
    EXPECT_EQ(exclusive(), kErrAccessDenied);
  }
  EXPECT_EQ(exclusive(), kErrNone);  // closed as it went out of scope
  OwnedFile file;
  ASSERT_EQ(Open(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &file),
            kErrNone);
  // release hands out the handle without closing it, so the exclusive open below is still refused
  // until FileClose is called by hand.
  FileHandle kept = file.release();
  EXPECT_FALSE(file);
  EXPECT_EQ(exclusive(), kErrAccessDenied);  // released, not closed
  FileClose(kept);
  EXPECT_EQ(exclusive(), kErrNone);
}

}  // namespace
