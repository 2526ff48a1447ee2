// The listing's steps on Windows (listing_steps.h), made in-process: no command interpreter ever
// sees a folder name, so no "%NAME%" in it is expanded, no AutoRun command runs and no link loop
// makes it endless.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/listing_steps.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

// The longest path an ordinary program opens (MAX_PATH, its closing NUL included): the packer
// opens the listed paths so. The job itself reaches longer ones, in their \\?\ form.
constexpr size_t kLongestOrdinaryPath = MAX_PATH - 1;

ListedEntry PassedOverEntry(const std::wstring& wide, PassedOver why, Error error = Error()) {
  return {std::string(), why, BytesFromWide(wide, CP_UTF8), error};
}

ListedEntry ReadOtherwise(std::string utf8, NameFault fault) {
  ListedEntry passed;
  passed.passed_over = PassedOver::kReadOtherwise;
  passed.passed_over_name = std::move(utf8);
  passed.name_fault = fault;
  return passed;
}

// Closes a search however its folder's reading ends.
struct Search {
  HANDLE handle;
  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// A folder the system would not list is passed over with the reason; an empty one lists nothing,
// and so does one removed since its parent was listed.
void CannotList(const std::wstring& wide, DWORD error, FolderEntries* entries) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_NO_MORE_FILES)
    return;
  if (error == ERROR_FILENAME_EXCED_RANGE)
    return entries->passed_over.push_back(PassedOverEntry(wide, PassedOver::kTooLong));
  entries->passed_over.push_back(
      PassedOverEntry(wide, PassedOver::kCannotList, ErrorFromWin32(error)));
}

// A UTF-16 code unit's place in the order of code points: the surrogates, which stand for the
// code points above U+FFFF, after every other unit.
unsigned CodePointRank(wchar_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit + 0x2000u;
  if (unit >= 0xE000) return unit - 0x800u;
  return unit;
}

}  // namespace

// The folder given is made full once, against the current directory; the names below it are the
// file system's own.
Error ListingStart(const std::string& folder, ListingFolder* root, ListedEntry* passed_over) {
  root->native = FullPathForm(WideFromText(folder));
  std::wstring& wide = root->native;
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  if (wide.empty()) return kErrPathNotFound;
  if (!ExactTextFromWide(wide, &root->text)) {
    *passed_over = PassedOverEntry(wide, PassedOver::kNotInCodePage);
    return kErrNone;
  }
  std::string utf8 = BytesFromWide(wide, CP_UTF8);
  size_t end = 0;
  if (NameFault fault = PathNameFault(utf8, &end); fault != NameFault::kNone) {
    *passed_over = ReadOtherwise(utf8.substr(0, end), fault);
    return kErrNone;
  }
  DWORD attributes = GetFileAttributesW(ExtendedPath(wide).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return kErrPathNotFound;  // none: nothing to list
    *passed_over = error == ERROR_FILENAME_EXCED_RANGE
                       ? PassedOverEntry(wide, PassedOver::kTooLong)
                       : PassedOverEntry(wide, PassedOver::kCannotList, ErrorFromWin32(error));
    return kErrNone;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    *passed_over = PassedOverEntry(wide, PassedOver::kNotAFolder);
  return kErrNone;
}

// Hidden and system files are passed over, as a plain directory listing does, and so is every name
// that the code page cannot hold exactly: a look-alike would name another file or none. A name
// that other programs would read as another file or a device never leaves the job: the listing is
// what the packer gets. The folder is searched in the \\?\ form, so that every name reaches the
// system as the folder gave it: a name ending in a dot or named like a device ("CON.xml") is
// itself, not another folder or a device.
void ReadFolderEntries(const ListingFolder& folder, FolderEntries* entries) {
  entries->files.clear();
  entries->folders.clear();
  entries->passed_over.clear();
  WIN32_FIND_DATAW entry;
  Search search{FindFirstFileExW(ExtendedPath(folder.native + L"\\*").c_str(), FindExInfoBasic,
                                 &entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH)};
  if (search.handle == INVALID_HANDLE_VALUE)
    return CannotList(folder.native, GetLastError(), entries);
  std::string name;
  do {
    std::wstring_view wide_name = entry.cFileName;
    if (wide_name == L"." || wide_name == L"..") continue;
    if (!ExactTextFromWide(wide_name, &name)) {
      entries->passed_over.push_back(
          PassedOverEntry(folder.native + L"\\" + entry.cFileName, PassedOver::kNotInCodePage));
      continue;
    }
    bool is_folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder ? IsLinkEntry(entry)
                  : (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      continue;
    size_t length = folder.native.size() + 1 + wide_name.size();
    if (NameFault fault = NameFaultOf(BytesFromWide(wide_name, CP_UTF8), !is_folder);
        fault != NameFault::kNone) {
      entries->passed_over.push_back(
          ReadOtherwise(BytesFromWide(folder.native + L"\\" + entry.cFileName, CP_UTF8), fault));
    } else if (length + (is_folder ? 2 : 0) > kLongestOrdinaryPath) {
      // A folder too long to hold a file of one letter lists nothing an ordinary program opens.
      entries->passed_over.push_back(
          PassedOverEntry(folder.native + L"\\" + entry.cFileName, PassedOver::kTooLong));
    } else {
      (is_folder ? entries->folders : entries->files).push_back({std::wstring(wide_name), name});
    }
  } while (FindNextFileW(search.handle, &entry));
}

// UTF-16 in the order of its code points, which is the order of the same names' UTF-8 bytes.
bool NameBefore(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](wchar_t x, wchar_t y) { return CodePointRank(x) < CodePointRank(y); });
}

void ListedPath(const ListingFolder& folder, const FolderEntry& entry, std::string* path) {
  path->assign(folder.text).append("\\").append(entry.text);
}

ListingFolder Subfolder(const ListingFolder& folder, const FolderEntry& entry) {
  return {folder.native + L"\\" + entry.name, folder.text + "\\" + entry.text};
}

Error ListingOutOfMemory() { return PathAccessError(ERROR_NOT_ENOUGH_MEMORY); }
