// Windows file semantics that the job relies on: sharing modes, error numbers, the replace, the
// names.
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

FileHandle Open(const std::string& path, FileAccess access, FileShare share,
                int16_t* error = nullptr) {
  return FileOpen(path, access, FileCreate::kOpenExisting, share, error);
}

TEST(Win32Files, SharingModesDecideWhoElseMayOpen) {
  struct Case {
    const char* name;
    FileShare holder;
    FileAccess second_access;
    FileShare second_share;
    bool second_opens;
  };
  const std::vector<Case> cases = {
      {"shared, shared reader", FileShare::kShared, FileAccess::kRead, FileShare::kShared, true},
      {"shared, shared writer", FileShare::kShared, FileAccess::kReadWrite, FileShare::kShared,
       true},
      {"shared, exclusive", FileShare::kShared, FileAccess::kRead, FileShare::kExclusive, false},
      {"exclusive, shared", FileShare::kExclusive, FileAccess::kRead, FileShare::kShared, false},
      {"exclusive, exclusive", FileShare::kExclusive, FileAccess::kRead, FileShare::kExclusive,
       false},
  };
  std::string file = MakeScratchFolder() + "Prova.ini";
  WriteWholeFile(file, "[S]\r\n");
  for (const Case& c : cases) {
    FileHandle holder = Open(file, FileAccess::kReadWrite, c.holder);
    ASSERT_NE(holder, kNoFile) << c.name;
    int16_t error = -1;
    FileHandle second = Open(file, c.second_access, c.second_share, &error);
    EXPECT_EQ(second != kNoFile, c.second_opens) << c.name;
    EXPECT_EQ(error, c.second_opens ? kErrNone : kErrAccessDenied) << c.name;
    FileClose(second);
    FileClose(holder);
  }
}

TEST(Win32Files, FileHeldOpenIsNeitherDeletedNorReplacedUntilLetGo) {
  std::string folder = MakeScratchFolder();
  std::string target = folder + "JOBTAR.INI";
  std::string fresh = folder + "NOU.TMP";
  WriteWholeFile(target, "old");
  WriteWholeFile(fresh, "new");
  FileHandle holder = Open(target, FileAccess::kRead, FileShare::kExclusive);
  ASSERT_NE(holder, kNoFile);
  EXPECT_EQ(FileDelete(target), kErrAccessDenied);
  EXPECT_EQ(FileReplace(fresh, target), kErrAccessDenied);
  FileClose(holder);
  EXPECT_EQ(ReadWholeFile(target), "old");
  EXPECT_EQ(FileReplace(fresh, target), kErrNone);
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_FALSE(FileExistsForTest(fresh));
}

TEST(Win32Files, ReadOnlyFileIsNeitherDeletedNorReplacedNorWritten) {
  std::string folder = MakeScratchFolder();
  std::string target = folder + "Nuro.ini";
  std::string fresh = folder + "NOU.TMP";
  WriteWholeFile(target, "old");
  WriteWholeFile(fresh, "new");
  std::wstring wide = WideFromText(target);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  int16_t error = -1;
  EXPECT_EQ(Open(target, FileAccess::kWrite, FileShare::kShared, &error), kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileDelete(target), kErrAccessDenied);
  EXPECT_EQ(FileReplace(fresh, target), kErrAccessDenied);
  EXPECT_EQ(ReadWholeFile(target), "old");
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(target, &found), kErrNone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes & kAttrReadOnly, kAttrReadOnly);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Files, ErrorNumbersOfMissingFilesAndFolders) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "hi.txt", "x");
  int16_t error = -1;
  EXPECT_EQ(Open(folder + "cap.txt", FileAccess::kRead, FileShare::kShared, &error), kNoFile);
  EXPECT_EQ(error, kErrFileNotFound);
  EXPECT_EQ(Open(folder + "cap\\cap.txt", FileAccess::kRead, FileShare::kShared, &error), kNoFile);
  EXPECT_EQ(error, kErrPathNotFound);
  EXPECT_EQ(FileOpen(folder + "hi.txt", FileAccess::kWrite, FileCreate::kCreateNew,
                     FileShare::kExclusive, &error),
            kNoFile);
  EXPECT_EQ(error, kErrAccessDenied);
  EXPECT_EQ(FileDelete(folder + "cap.txt"), kErrFileNotFound);
  EXPECT_EQ(FolderRemove(folder + "cap"), kErrPathNotFound);
  EXPECT_EQ(FolderRemove(folder + "hi.txt"), kErrPathNotFound);
  EXPECT_EQ(ChangeDirectory(folder + "cap"), kErrPathNotFound);
  std::vector<FoundEntry> found;
  EXPECT_EQ(FindFiles(folder + "*.xml", &found), kErrFileNotFound);
  EXPECT_EQ(FindFiles(folder + "cap\\*.*", &found), kErrPathNotFound);
  EXPECT_EQ(
      Open(folder + std::string("hi.txt\0x", 8), FileAccess::kRead, FileShare::kShared, &error),
      kNoFile);
  EXPECT_EQ(error, kErrPathAccess);
}

TEST(Win32Files, NonEmptyFolderIsNotRemoved) {
  std::string folder = MakeScratchFolder();
  CreateDirectoryW(WideFromText(folder + "Ple").c_str(), nullptr);
  WriteWholeFile(folder + "Ple\\a.txt", "x");
  EXPECT_EQ(FolderRemove(folder + "Ple"), kErrPathAccess);
  EXPECT_EQ(FileDelete(folder + "Ple\\a.txt"), kErrNone);
  EXPECT_EQ(FolderRemove(folder + "Ple"), kErrNone);
}

TEST(Win32Files, FindFilesGivesNamesAndAttributes) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "b.ini", "x");
  WriteWholeFile(folder + "a.ini", "x");
  WriteWholeFile(folder + "ocult.ini", "x");
  SetFileAttributesW(WideFromText(folder + "ocult.ini").c_str(), FILE_ATTRIBUTE_HIDDEN);
  CreateDirectoryW(WideFromText(folder + "dir.ini").c_str(), nullptr);
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "*.ini", &found), kErrNone);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "a.ini");
  EXPECT_EQ(found[0].attributes & (kAttrFolder | kAttrHidden), 0u);
  EXPECT_EQ(found[1].name, "b.ini");
  EXPECT_EQ(found[2].name, "dir.ini");
  EXPECT_EQ(found[2].attributes & kAttrFolder, kAttrFolder);
  EXPECT_EQ(found[3].name, "ocult.ini");
  EXPECT_EQ(found[3].attributes & kAttrHidden, kAttrHidden);
}

// The same bytes name a different file before and after the session switches to the OEM code page.
TEST(Win32Files, NamesConvertThroughTheCodePageInForce) {
  if (GetACP() != 1252 || GetOEMCP() != 850) GTEST_SKIP() << "needs code pages 1252 and 850";
  std::string folder = MakeScratchFolder();
  SetConversionCodePage(CodePage::kOem);
  FileHandle file = FileOpen(folder +
                                 "Fa\x87"
                                 "ana.xml",
                             FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive);
  ASSERT_NE(file, kNoFile);
  FileClose(file);
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "*.xml", &found), kErrNone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name,
            "Fa\x87"
            "ana.xml");
  EXPECT_EQ(TextFromWide(L"\u20ac \u0101"), "? ?");  // no euro sign in 850, no best fit
  SetConversionCodePage(CodePage::kAnsi);
  EXPECT_TRUE(PathExists(folder + "Fa\xe7"
                                  "ana.xml"));
  EXPECT_EQ(TextFromWide(L"\u20ac \u0101"), "\x80 ?");
  std::wstring wide_folder = WideFromText(folder);
  EXPECT_NE(GetFileAttributesW((wide_folder + L"Fa\u00e7ana.xml").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
