// The listing of the files below a folder, made in-process: no command interpreter ever sees a
// folder name, so no "%NAME%" in it is expanded, no AutoRun command runs and no link loop makes it
// endless.
#include "platform/file_listing.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

using Visit = std::function<void(const ListedEntry&)>;

struct Folder {
  std::wstring wide;  // the full path
  std::string text;   // the same in the conversion code page
};

void PassOver(const Visit& visit, const std::wstring& wide) {
  visit({std::string(), PassedOver::kNotInCodePage, BytesFromWide(wide, CP_UTF8)});
}

// Closes a search however its folder's listing ends.
struct Search {
  HANDLE handle;
  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// One folder: its files in the order the file system gives them, its subfolders added to
// `pending` so that they come next, in that order. Hidden and system files are passed over, as a
// plain directory listing does, and so is every name that the code page cannot hold exactly: a
// look-alike would name another file or none.
void ListFolder(const Folder& folder, const Visit& visit, std::vector<Folder>* pending) {
  WIN32_FIND_DATAW entry;
  Search search{FindFirstFileExW(SystemPathForm(folder.wide + L"\\*").c_str(), FindExInfoBasic,
                                 &entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH)};
  if (search.handle == INVALID_HANDLE_VALUE) return;
  std::vector<Folder> subfolders;
  std::string name;
  do {
    std::wstring_view wide_name = entry.cFileName;
    if (wide_name == L"." || wide_name == L"..") continue;
    if (!ExactTextFromWide(wide_name, &name)) {
      PassOver(visit, folder.wide + L"\\" + entry.cFileName);
      continue;
    }
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsLinkEntry(entry))
        subfolders.push_back({folder.wide + L"\\" + entry.cFileName, folder.text + "\\" + name});
    } else if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
      visit({folder.text + "\\" + name, PassedOver::kNone, {}});
    }
  } while (FindNextFileW(search.handle, &entry));
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending->push_back(*it);
}

// The full path of `folder`, as the listing's lines begin.
bool FullFolder(const std::string& folder, Folder* root) {
  std::wstring given = WideFromText(folder);
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  root->wide.assign(size, L'\0');
  DWORD length = GetFullPathNameW(given.c_str(), size, root->wide.data(), nullptr);
  if (length == 0 || length >= size) return false;
  root->wide.resize(length);
  return true;
}

}  // namespace

// Depth first, with a list of the folders still to do rather than recursion: a deep tree takes
// no stack.
void ListFilesBelow(const std::string& folder, const Visit& visit) {
  try {
    std::vector<Folder> pending(1);
    if (!FullFolder(folder, &pending[0])) return;
    if (!ExactTextFromWide(pending[0].wide, &pending[0].text))
      return PassOver(visit, pending[0].wide);
    while (!pending.empty()) {
      Folder next = std::move(pending.back());
      pending.pop_back();
      ListFolder(next, visit, &pending);
    }
  } catch (...) {  // out of memory: the listing ends here
  }
}
