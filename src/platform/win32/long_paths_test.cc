// Paths beyond 260 characters: the form in which they reach the system, and the file operations
// on them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"
#include "support/test_support.h"

namespace {

// Some 300 characters of folder names, ending with a separator.
std::wstring LongTail() {
  std::wstring tail;
  while (tail.size() < 300) tail += L"carpeta-amb-un-nom-prou-llarg\\";
  return tail;
}

TEST(Win32LongPaths, ExtendedFormOfFullPaths) {
  EXPECT_EQ(ExtendedPath(L"C:\\dades\\a.xml"), L"\\\\?\\C:\\dades\\a.xml");
  EXPECT_EQ(ExtendedPath(L"\\\\servidor\\comp\\a.xml"), L"\\\\?\\UNC\\servidor\\comp\\a.xml");
  EXPECT_EQ(ExtendedPath(L"\\\\?\\C:\\dades"), L"\\\\?\\C:\\dades");
  EXPECT_EQ(ExtendedPath(L"\\\\.\\COM1"), L"\\\\.\\COM1");
}

// Every spelling of a path becomes the one full path with the prefix, its names kept as given;
// prefixed ones go to the system as they are.
TEST(Win32LongPaths, SystemFormOfEverySpelling) {
  std::wstring folder = WideFromText(MakeScratchFolder());
  ASSERT_EQ(folder.substr(1, 2), L":\\");
  std::wstring drive = folder.substr(0, 2);  // "C:"
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  const std::wstring tail = LongTail() + L"a.xml";
  std::wstring untidy = tail;  // one separator a slash, one doubled
  untidy[untidy.find(L'\\')] = L'/';
  untidy.insert(untidy.find(L'\\'), L"\\");
  struct Case {
    const char* what;
    std::wstring given;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"short", folder + L"a/../b.xml", L"\\\\?\\" + folder + L"b.xml"},
      {"closing dots and blanks, device names", folder + L"ACME S.L.\\x..\\...\\a \\CON.xml",
       L"\\\\?\\" + folder + L"ACME S.L.\\x..\\...\\a \\CON.xml"},
      {"closing separator", folder + L"Beta S.A.\\.\\", L"\\\\?\\" + folder + L"Beta S.A.\\"},
      {"up past the root", drive + L"\\..\\..\\a.xml", L"\\\\?\\" + drive + L"\\a.xml"},
      {"drive-absolute", folder + tail, L"\\\\?\\" + folder + tail},
      {"dots, slashes and doubled separators", folder + L"x\\..\\.\\" + untidy,
       L"\\\\?\\" + folder + tail},
      {"drive-relative", drive + tail, L"\\\\?\\" + folder + tail},
      {"rooted", L"\\" + tail, L"\\\\?\\" + drive + L"\\" + tail},
      {"relative", tail, L"\\\\?\\" + folder + tail},
      {"share", L"\\\\servidor\\comp\\" + tail, L"\\\\?\\UNC\\servidor\\comp\\" + tail},
      {"share, dots", L"\\\\servidor\\comp\\x\\..\\" + tail,
       L"\\\\?\\UNC\\servidor\\comp\\" + tail},
      // A share path without its share's or its server's name is no path from the drive's root.
      {"share, no share name", L"\\\\srv\\\\comp\\R\\", L""},
      {"share, no server name", L"\\\\\\srv\\comp\\R", L""},
      {"share, server alone", L"\\\\srv", L""},
      {"already prefixed", L"\\\\?\\" + folder + L"x\\..\\" + tail,
       L"\\\\?\\" + folder + L"x\\..\\" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemPathForm(c.given), c.expected) << c.what;
  SetCurrentDirectoryW(here);
}

// The operations of the job on a file some 330 characters deep, named as the job names it.
TEST(Win32LongPaths, FileOperationsReachDeepFiles) {
  std::string scratch = MakeScratchFolder();
  std::wstring deep = L"\\\\?\\" + WideFromText(scratch);
  for (wchar_t c : LongTail()) {
    if (c == L'\\') {
      ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    deep += c;
  }
  std::string folder = scratch + TextFromWide(LongTail());
  ASSERT_GT(folder.size(), 300u);
  std::string file = folder + "a.xml";
  FileHandle handle = kNoFile;
  ASSERT_EQ(
      FileOpen(file, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive, &handle),
      kErrNone);
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(FileWrite(handle, "contingut"), kErrNone);
  FileClose(handle);
  EXPECT_NE(GetFileAttributesW((deep + L"a.xml").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(PathExists(file));
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "*.xml", &found), kErrNone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "a.xml");
  ASSERT_EQ(FileOpen(folder + "b.tmp", FileAccess::kWrite, FileCreate::kCreateNew,
                     FileShare::kExclusive, &handle),
            kErrNone);
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(FileWrite(handle, "nou"), kErrNone);
  FileClose(handle);
  EXPECT_EQ(FileReplace(folder + "b.tmp", file), kErrNone);
  std::string content;
  ASSERT_EQ(
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, &handle),
      kErrNone);
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(FileReadAll(handle, &content), kErrNone);
  FileClose(handle);
  EXPECT_EQ(content, "nou");
  EXPECT_EQ(FileDelete(file), kErrNone);
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(FolderRemove(folder), kErrNone);
}

// A name the code page cannot hold exactly is not found at all, rather than found under a
// look-alike that names another file.
TEST(Win32LongPaths, FindFilesPassesOverNamesOutsideTheCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
  SetConversionCodePage(CodePage::kAnsi);
  std::string folder = MakeScratchFolder();
  std::wstring wide = WideFromText(folder);
  for (const wchar_t* name : {L"L.ini", L"\u0141.ini"}) {
    HANDLE file = CreateFileW((wide + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  std::vector<FoundEntry> found;
  ASSERT_EQ(FindFiles(folder + "*.ini", &found), kErrNone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "L.ini");
  std::string text;
  EXPECT_FALSE(ExactTextFromWide(L"\u0141", &text));
  EXPECT_TRUE(ExactTextFromWide(L"\u00e7", &text));
  EXPECT_EQ(text, "\xe7");
  EXPECT_TRUE(ExactBytesFromWide(L"\u0141\u4e2d", CP_UTF8, &text));
  EXPECT_EQ(text, "\xc5\x81\xe4\xb8\xad");
  EXPECT_FALSE(ExactBytesFromWide(std::wstring(1, wchar_t(0xd800)), CP_UTF8, &text));
}

}  // namespace
