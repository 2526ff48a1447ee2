// The files below a folder as Windows lists them: which names come, in which order, and in which
// form. Each test writes them as the selection's listing does (the documents, CR LF after each).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/file_listing.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"
#include "support/test_support.h"

namespace {

void MakeFolder(const std::string& path) { CreateDirectoryW(WideFromText(path).c_str(), nullptr); }

void MakeWideFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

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

// Every file below the data root's DOCUMENT folder whose long name ends in ".xml" in any case, a
// line each.
void MakeDocumentListing(const std::string& root, const std::string& listing_path) {
  std::string text;
  // A missing folder lists nothing, as for the job.
  (void)ListFilesBelow(root + "DOCUMENT", [&](const ListedEntry& entry) {
    const std::string& path = entry.path;
    if (path.size() >= 4 && _stricmp(path.c_str() + path.size() - 4, ".xml") == 0)
      text += path + "\r\n";
  });
  WriteWholeFile(listing_path, text);
}

std::vector<std::string> SortedListing(const std::string& root, const std::string& listing_path) {
  MakeDocumentListing(root, listing_path);
  std::vector<std::string> lines = Lines(ReadWholeFile(listing_path));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Folder names that would split, redirect or be expanded in a command line.
TEST(Win32Listing, ListsEveryDocumentWhateverTheFolderNames) {
  const std::vector<const char*> root_names = {"Dades & co", "Dades^x",    "dades(1)",
                                               "a;b,c=d",    "%USERNAME%", "a!PATH!b"};
  for (const char* root_name : root_names) {
    std::string scratch = MakeScratchFolder();
    std::string root = scratch + root_name + "\\";
    std::string tmp = scratch + "tmp & %TEMP%\\";
    MakeFolder(root);
    MakeFolder(tmp);
    MakeFolder(root + "DOCUMENT");
    MakeFolder(root + "DOCUMENT\\sub & sub");
    WriteWholeFile(root + "DOCUMENT\\a.xml", "x");
    WriteWholeFile(root + "DOCUMENT\\B.XML", "x");
    WriteWholeFile(root + "DOCUMENT\\c.txt", "x");
    WriteWholeFile(root + "DOCUMENT\\sub & sub\\d.Xml", "x");
    MakeDocumentListing(root, tmp + "\\DIR.TMP");
    std::string listing = ReadWholeFile(tmp + "DIR.TMP");
    ASSERT_GE(listing.size(), 2u) << root_name;
    EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n") << root_name;
    std::vector<std::string> lines = Lines(listing);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {root + "DOCUMENT\\B.XML", root + "DOCUMENT\\a.xml",
                                         root + "DOCUMENT\\sub & sub\\d.Xml"};
    EXPECT_EQ(lines, expected) << root_name << "\n" << listing;
    // Nothing else was written: the scratch folder holds the two folders only.
    std::vector<FoundEntry> found;
    ASSERT_EQ(FindFiles(scratch + "*", &found), kErrNone);
    EXPECT_EQ(found.size(), 4u) << root_name;  // ".", "..", the data root, tmp
  }
}

// In each folder its documents, then its subfolders, each with everything below it.
TEST(Win32Listing, FilesOfAFolderComeBeforeItsSubfoldersDepthFirst) {
  std::string root = MakeScratchFolder();
  std::string doc = root + "DOCUMENT\\";
  MakeFolder(doc);
  for (const char* folder : {"s1", "s1\\t", "s2"}) MakeFolder(doc + folder);
  for (const char* file : {"s1\\b.xml", "s1\\t\\c.xml", "s2\\d.xml", "a.xml", "z.xml"})
    WriteWholeFile(doc + file, "x");
  MakeDocumentListing(root, root + "DIR.TMP");
  std::vector<std::string> lines = Lines(ReadWholeFile(root + "DIR.TMP"));
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> first(lines.begin(), lines.begin() + 2);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{doc + "a.xml", doc + "z.xml"}));
  std::vector<std::string> rest(lines.begin() + 2, lines.end());
  std::vector<std::string> s1_first = {doc + "s1\\b.xml", doc + "s1\\t\\c.xml", doc + "s2\\d.xml"};
  std::vector<std::string> s2_first = {doc + "s2\\d.xml", doc + "s1\\b.xml", doc + "s1\\t\\c.xml"};
  EXPECT_TRUE(rest == s1_first || rest == s2_first) << ReadWholeFile(root + "DIR.TMP");
}

// "*.XML" on the long name, in any letter case; hidden and system files passed over.
TEST(Win32Listing, SelectsByTheLongNameAndPassesOverHiddenAndSystemFiles) {
  struct Case {
    const wchar_t* name;
    DWORD attributes;
    bool listed;
  };
  const std::vector<Case> cases = {
      {L"a.xml", FILE_ATTRIBUTE_NORMAL, true},   {L"B.XML", FILE_ATTRIBUTE_NORMAL, true},
      {L"c.xMl", FILE_ATTRIBUTE_READONLY, true}, {L"d.xmlx", FILE_ATTRIBUTE_NORMAL, false},
      {L"e.XML~", FILE_ATTRIBUTE_NORMAL, false}, {L"f.xml.txt", FILE_ATTRIBUTE_NORMAL, false},
      {L"gxml", FILE_ATTRIBUTE_NORMAL, false},   {L"h.xml", FILE_ATTRIBUTE_HIDDEN, false},
      {L"i.xml", FILE_ATTRIBUTE_SYSTEM, false},  {L"j long name.xml", FILE_ATTRIBUTE_NORMAL, true},
  };
  std::string root = MakeScratchFolder();
  MakeFolder(root + "DOCUMENT");
  MakeFolder(root + "DOCUMENT\\carpeta.xml");  // a folder is no document
  std::wstring doc = WideFromText(root + "DOCUMENT\\");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    MakeWideFile(doc + c.name, c.attributes);
    if (c.listed) expected.push_back(root + "DOCUMENT\\" + TextFromWide(c.name));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedListing(root, root + "DIR.TMP"), expected);
  for (const Case& c : cases) SetFileAttributesW((doc + c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A name the code page in force lacks is passed over: its look-alike or "?" would name another
// document or none.
TEST(Win32Listing, NamesOutsideTheCodePageArePassedOver) {
  if (GetACP() != 1252 || GetOEMCP() != 850) GTEST_SKIP() << "needs code pages 1252 and 850";
  std::string root = MakeScratchFolder();
  MakeFolder(root + "DOCUMENT");
  std::wstring doc = WideFromText(root + "DOCUMENT\\");
  for (const wchar_t* name :
       {L"L.XML", L"\u0141.XML", L"\u20ac.xml", L"\u00e7.xml", L"\u0101.xml", L"\u4e2d.xml"})
    MakeWideFile(doc + name);
  CreateDirectoryW((doc + L"\u0142").c_str(), nullptr);
  MakeWideFile(doc + L"\u0142\\dins.xml");

  SetConversionCodePage(CodePage::kOem);
  EXPECT_EQ(SortedListing(root, root + "DIR.TMP"),
            (std::vector<std::string>{root + "DOCUMENT\\L.XML", root + "DOCUMENT\\\x87.xml"}));
  SetConversionCodePage(CodePage::kAnsi);  // the euro sign is in 1252, not in 850
  EXPECT_EQ(SortedListing(root, root + "DIR.TMP"),
            (std::vector<std::string>{root + "DOCUMENT\\L.XML", root + "DOCUMENT\\\x80.xml",
                                      root + "DOCUMENT\\\xe7.xml"}));
}

TEST(Win32Listing, RelativeDataRootGivesFullPaths) {
  std::string root = MakeScratchFolder();
  MakeFolder(root + "DOCUMENT");
  WriteWholeFile(root + "DOCUMENT\\a.xml", "x");
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  ASSERT_EQ(ChangeDirectory(root), 0);
  MakeDocumentListing("", "DIR.TMP");
  SetCurrentDirectoryW(here);
  EXPECT_EQ(ReadWholeFile(root + "DIR.TMP"), root + "DOCUMENT\\a.xml\r\n");
}

TEST(Win32Listing, NoDocumentsGiveAnEmptyListing) {
  for (bool folder : {true, false}) {
    std::string root = MakeScratchFolder();
    if (folder) MakeFolder(root + "DOCUMENT");
    WriteWholeFile(root + "DIR.TMP", "old\r\n");
    MakeDocumentListing(root, root + "DIR.TMP");
    EXPECT_EQ(ReadWholeFile(root + "DIR.TMP"), "") << folder;
  }
}

// A document named like a device is the file it is, and only a disk file is read: a device named
// by a listing line is refused at once rather than waited on.
TEST(Win32Listing, ADocumentIsReadOnlyAsADiskFile) {
  std::string folder = MakeScratchFolder();
  for (const char* name : {"CON.xml", "aux.XML", "NUL.xml"}) {
    HANDLE made = CreateFileW((L"\\\\?\\" + WideFromText(folder + name)).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(made, name, 7, &written, nullptr);
    CloseHandle(made);
    FileHandle file = kNoFile;
    ASSERT_EQ(FileOpen(folder + name, FileAccess::kRead, FileCreate::kOpenExisting,
                       FileShare::kExclusive, &file),
              kErrNone)
        << name;
    std::string content;
    EXPECT_EQ(FileReadAll(file, &content), kErrNone);
    FileClose(file);
    EXPECT_EQ(content, std::string(name, 7));
  }
  for (const char* device : {"\\\\.\\NUL", "\\\\.\\CON"}) {
    FileHandle file = kNoFile;
    EXPECT_EQ(FileOpen(device, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                       &file),
              kErrPathAccess)
        << device;
    EXPECT_EQ(file, kNoFile);
  }
}

// A subfolder removed while its folder is being listed lists nothing, as a missing folder does: it
// is not a folder that could not be listed. The listing's own visit removes it, between the
// folder's files and its subfolders.
TEST(Win32Listing, ASubfolderRemovedMeanwhileListsNothing) {
  std::string root = MakeScratchFolder();
  MakeFolder(root + "DOCUMENT");
  MakeFolder(root + "DOCUMENT\\gone");
  WriteWholeFile(root + "DOCUMENT\\a.xml", "");
  std::vector<ListedEntry> entries;
  EXPECT_EQ(ListFilesBelow(root + "DOCUMENT",
                           [&](const ListedEntry& entry) {
                             if (entries.empty())
                               RemoveDirectoryW(WideFromText(root + "DOCUMENT\\gone").c_str());
                             entries.push_back(entry);
                           }),
            kErrNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, root + "DOCUMENT\\a.xml");
  EXPECT_EQ(entries[0].passed_over, PassedOver::kNone);
  EXPECT_EQ(GetFileAttributesW(WideFromText(root + "DOCUMENT\\gone").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
