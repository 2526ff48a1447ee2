// The listing's steps on POSIX (listing_steps.h): a folder read with readdir, an entry whose type
// the folder does not tell looked at with lstat.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "platform/listing_steps.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"
#include "platform/work_file.h"

namespace {

ListedEntry PassedOverEntry(const std::string& native, PassedOver why, Error error = Error()) {
  return {std::string(), why, native, error};
}

// Why a name cannot be listed, kNone when it can; `text` gets it in the conversion code page. A
// name that does not come back unchanged from the code page would name another file or none; one
// holding "\" would name another path, as every "\" of a path is a separator.
PassedOver Unlisted(std::string_view name, std::string* text) {
  if (!WindowsCouldHold(name)) return PassedOver::kControlCharacters;
  if (name.find('\\') != std::string_view::npos) return PassedOver::kBackslash;
  if (!ExactTextFromSystem(name, text)) return PassedOver::kNotInCodePage;
  return PassedOver::kNone;
}

// A name of printable ASCII only, as most are, without "\": the same text in every code page.
bool IsPlain(std::string_view name) {
  return IsAscii(name) && WindowsCouldHold(name) && name.find('\\') == std::string_view::npos;
}

// A folder that cannot be opened for listing: a missing one lists nothing (76), any other is passed
// over with the reason.
Error CannotList(const std::string& folder, int error, ListedEntry* passed_over) {
  if (error == ENOENT || error == ENOTDIR) return kErrPathNotFound;
  if (error == ENAMETOOLONG) {
    *passed_over = PassedOverEntry(folder, PassedOver::kTooLong);
  } else {
    *passed_over = PassedOverEntry(folder, PassedOver::kCannotList, ErrorFromErrno(error, folder));
  }
  return kErrNone;
}

// Closes a folder however its reading ends.
struct OpenFolder {
  DIR* dir;
  ~OpenFolder() {
    if (dir) closedir(dir);
  }
};

}  // namespace

Error ListingStart(const std::string& folder, ListingFolder* root, ListedEntry* passed_over) {
  std::string& native = root->native;
  if (!NativePath(folder, &native)) return kErrPathNotFound;  // no folder holds a NUL
  if (native.empty() || native[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return ErrorFromErrno(errno, std::string());
    std::string absolute = cwd;
    free(cwd);
    if (absolute.back() != '/') absolute += '/';
    native = absolute + native;
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  PassedOver why = Unlisted(native, &root->text);  // Windows holds none of it
  struct stat st;
  // A link at the folder's name is followed only where nobody else can re-point it.
  if (why == PassedOver::kNone && lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      !LinksMayBeFollowedIn(TextFromSystem(NativeFolder(native))))
    why = PassedOver::kLinkOthersMayChange;
  if (why != PassedOver::kNone) {
    *passed_over = PassedOverEntry(native, why);
    return kErrNone;
  }
  if (stat(native.c_str(), &st) != 0) return CannotList(native, errno, passed_over);
  if (!S_ISDIR(st.st_mode)) *passed_over = PassedOverEntry(native, PassedOver::kNotAFolder);
  return kErrNone;
}

// Symbolic links to folders are not followed. A name that cannot be listed is passed over with
// whatever lies below it, and so is a path longer than the system can open.
void ReadFolderEntries(const ListingFolder& folder, FolderEntries* entries) {
  entries->files.clear();
  entries->folders.clear();
  entries->passed_over.clear();
  OpenFolder open{opendir(folder.native.c_str())};
  if (!open.dir) {
    ListedEntry passed_over;
    (void)CannotList(folder.native, errno, &passed_over);  // a folder gone meanwhile lists nothing
    if (passed_over.passed_over != PassedOver::kNone) entries->passed_over.push_back(passed_over);
    return;
  }
  while (dirent* entry = readdir(open.dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string text;
    PassedOver why = IsPlain(name) ? PassedOver::kNone : Unlisted(name, &text);
    if (why == PassedOver::kNone && folder.native.size() + 1 + name.size() >= PATH_MAX)
      why = PassedOver::kTooLong;
    if (why != PassedOver::kNone) {
      entries->passed_over.push_back(PassedOverEntry(folder.native + "/" + entry->d_name, why));
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      std::string full = folder.native + "/" + entry->d_name;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) {
        // An entry that cannot be looked at (in a folder that may be read but not searched) is
        // listed as a file, so that a document among such entries is reported unread with the
        // system's code rather than missing unseen. One gone meanwhile is gone.
        if (errno == ENOENT) continue;
        type = DT_REG;
      } else if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISLNK(st.st_mode)) {
        type = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      } else {
        type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      entries->folders.push_back({std::string(name), std::move(text)});
    } else if (type == DT_REG) {
      entries->files.push_back({std::string(name), std::move(text)});
    }
  }
}

bool NameBefore(const std::string& a, const std::string& b) { return a < b; }

void ListedPath(const ListingFolder& folder, const FolderEntry& entry, std::string* path) {
  path->assign(folder.text).append("/").append(entry.text.empty() ? entry.name : entry.text);
}

ListingFolder Subfolder(const ListingFolder& folder, const FolderEntry& entry) {
  return {folder.native + "/" + entry.name,
          folder.text + "/" + (entry.text.empty() ? entry.name : entry.text)};
}

Error ListingOutOfMemory() { return PathAccessError(ENOMEM); }
