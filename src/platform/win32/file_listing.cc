// The listing of the files below a folder, made in-process: no command interpreter ever sees a
// folder name, so no "%NAME%" in it is expanded, no AutoRun command runs and no link loop makes it
// endless.
#include "platform/file_listing.h"

#include <windows.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

using Visit = std::function<void(const ListedEntry&)>;

// The longest path an ordinary program opens (MAX_PATH, its closing NUL included): the packer
// opens the listed paths so. The job itself reaches longer ones, in their \\?\ form.
constexpr size_t kLongestOrdinaryPath = MAX_PATH - 1;

struct Folder {
  std::wstring wide;  // the full path, each name as the file system gives it
  std::string text;   // the same in the conversion code page
};

void PassOver(const Visit& visit, const std::wstring& wide, PassedOver why, Error error = Error()) {
  visit({std::string(), why, BytesFromWide(wide, CP_UTF8), error});
}

void ReadOtherwise(const Visit& visit, std::string utf8, NameFault fault) {
  ListedEntry passed;
  passed.passed_over = PassedOver::kReadOtherwise;
  passed.passed_over_name = std::move(utf8);
  passed.name_fault = fault;
  visit(passed);
}

// A name that other programs would read as another file or a device never leaves the job: the
// listing is what the packer gets.
bool PassedOverAsReadOtherwise(const Visit& visit, const std::wstring& wide, std::wstring_view name,
                               bool file) {
  NameFault fault = NameFaultOf(BytesFromWide(name, CP_UTF8), file);
  if (fault == NameFault::kNone) return false;
  ReadOtherwise(visit, BytesFromWide(wide, CP_UTF8), fault);
  return true;
}

// Closes a search however its folder's listing ends.
struct Search {
  HANDLE handle;
  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// A folder the system would not list is passed over with the reason; an empty one lists nothing,
// and so does one removed since its parent was listed.
void CannotList(const Visit& visit, const std::wstring& wide, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_NO_MORE_FILES)
    return;
  if (error == ERROR_FILENAME_EXCED_RANGE) return PassOver(visit, wide, PassedOver::kTooLong);
  PassOver(visit, wide, PassedOver::kCannotList, ErrorFromWin32(error));
}

// One folder: its files in the order the file system gives them, its subfolders added to
// `pending` so that they come next, in that order. Hidden and system files are passed over, as a
// plain directory listing does, and so is every name that the code page cannot hold exactly: a
// look-alike would name another file or none. The folder is searched in the \\?\ form, so that
// every name reaches the system as the folder gave it: a name ending in a dot or named like a
// device ("CON.xml") is itself, not another folder or a device.
void ListFolder(const Folder& folder, const Visit& visit, std::vector<Folder>* pending) {
  WIN32_FIND_DATAW entry;
  Search search{FindFirstFileExW(ExtendedPath(folder.wide + L"\\*").c_str(), FindExInfoBasic,
                                 &entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH)};
  if (search.handle == INVALID_HANDLE_VALUE) return CannotList(visit, folder.wide, GetLastError());
  std::vector<Folder> subfolders;
  std::string name;
  do {
    std::wstring_view wide_name = entry.cFileName;
    if (wide_name == L"." || wide_name == L"..") continue;
    if (!ExactTextFromWide(wide_name, &name)) {
      PassOver(visit, folder.wide + L"\\" + entry.cFileName, PassedOver::kNotInCodePage);
      continue;
    }
    bool is_folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder ? IsLinkEntry(entry)
                  : (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      continue;
    std::wstring wide = folder.wide + L"\\" + entry.cFileName;
    if (PassedOverAsReadOtherwise(visit, wide, wide_name, !is_folder)) continue;
    // A folder too long to hold a file of one letter lists nothing an ordinary program can open.
    if (wide.size() + (is_folder ? 2 : 0) > kLongestOrdinaryPath) {
      PassOver(visit, wide, PassedOver::kTooLong);
    } else if (is_folder) {
      subfolders.push_back({std::move(wide), folder.text + "\\" + name});
    } else {
      ListedEntry file;
      file.path = folder.text + "\\" + name;
      visit(file);
    }
  } while (FindNextFileW(search.handle, &entry));
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending->push_back(*it);
}

}  // namespace

// Depth first, with a list of the folders still to do rather than recursion: a deep tree takes
// no stack. The folder given is made full once, against the current directory; the names below it
// are the file system's own.
Error ListFilesBelow(const std::string& folder, const Visit& visit) {
  try {
    std::vector<Folder> pending(1);
    Folder& root = pending[0];
    root.wide = FullPathForm(WideFromText(folder));
    while (root.wide.size() > 3 && root.wide.back() == L'\\') root.wide.pop_back();
    if (root.wide.empty()) return kErrPathNotFound;
    if (!ExactTextFromWide(root.wide, &root.text)) {
      PassOver(visit, root.wide, PassedOver::kNotInCodePage);
      return kErrNone;
    }
    std::string utf8 = BytesFromWide(root.wide, CP_UTF8);
    size_t end = 0;
    if (NameFault fault = PathNameFault(utf8, &end); fault != NameFault::kNone) {
      ReadOtherwise(visit, utf8.substr(0, end), fault);
      return kErrNone;
    }
    DWORD attributes = GetFileAttributesW(ExtendedPath(root.wide).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return kErrPathNotFound;  // none: nothing to list
      CannotList(visit, root.wide, error);
      return kErrNone;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      PassOver(visit, root.wide, PassedOver::kNotAFolder);
      return kErrNone;
    }
    while (!pending.empty()) {
      Folder next = std::move(pending.back());
      pending.pop_back();
      ListFolder(next, visit, &pending);
    }
  } catch (const std::bad_alloc&) {  // the listing ends here, short
    return PathAccessError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return kErrNone;
}
