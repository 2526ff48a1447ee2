// The document listing, made in-process: no command interpreter ever sees a folder name, so no
// "%NAME%" in it is expanded, no AutoRun command runs and no link loop makes it endless.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

// "*.XML" against the long name only, ignoring case: the system's own matching would also try the
// short name, where "a.xmlx" is "A~1.XML".
bool IsDocumentName(std::wstring_view name) {
  if (name.size() < 4) return false;
  std::wstring_view tail = name.substr(name.size() - 4);
  return tail[0] == L'.' && (tail[1] | 0x20) == L'x' && (tail[2] | 0x20) == L'm' &&
         (tail[3] | 0x20) == L'l';
}

struct Folder {
  std::wstring wide;  // the full path
  std::string text;   // the same in the conversion code page
};

struct Listing {
  FileHandle file;
  std::string pending;
};

void Put(Listing* listing, const std::string& folder, const std::string& name) {
  listing->pending.append(folder).append("\\").append(name).append("\r\n");
  if (listing->pending.size() >= 64 * 1024) {
    FileWrite(listing->file, listing->pending);
    listing->pending.clear();
  }
}

// One folder: its documents in the order the file system gives them, its subfolders added to
// `pending` so that they come next, in that order. Hidden and system files are passed over, as a
// plain directory listing does, and so is every name that the code page cannot hold exactly: a
// look-alike would name another file or none.
void ListFolder(Listing* listing, const Folder& folder, std::vector<Folder>* pending) {
  WIN32_FIND_DATAW entry;
  HANDLE search =
      FindFirstFileExW(SystemPathForm(folder.wide + L"\\*").c_str(), FindExInfoBasic, &entry,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<Folder> subfolders;
  std::string name;
  do {
    std::wstring_view wide_name = entry.cFileName;
    if (wide_name == L"." || wide_name == L"..") continue;
    if (!ExactTextFromWide(wide_name, &name)) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsLinkEntry(entry))
        subfolders.push_back({folder.wide + L"\\" + entry.cFileName, folder.text + "\\" + name});
    } else if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) &&
               IsDocumentName(wide_name)) {
      Put(listing, folder.text, name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending->push_back(*it);
}

// The full path of the DOCUMENT folder, as the listing's lines begin.
bool DocumentFolder(const std::string& data_root, Folder* root) {
  std::wstring given = WideFromText(data_root + "DOCUMENT");
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  root->wide.assign(size, L'\0');
  DWORD length = GetFullPathNameW(given.c_str(), size, root->wide.data(), nullptr);
  if (length == 0 || length >= size) return false;
  root->wide.resize(length);
  return ExactTextFromWide(root->wide, &root->text);
}

}  // namespace

// Depth first, with a list of the folders still to do rather than recursion: a deep tree takes
// no stack.
void MakeDocumentListing(const std::string& data_root, const std::string& listing_path) {
  Listing listing{kNoFile, {}};
  if (FileOpen(listing_path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive,
               &listing.file) != kErrNone)
    return;
  std::vector<Folder> pending(1);
  if (!DocumentFolder(data_root, &pending[0])) pending.clear();
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    ListFolder(&listing, folder, &pending);
  }
  FileWrite(listing.file, listing.pending);
  FileClose(listing.file);
}
