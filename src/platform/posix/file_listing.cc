#include "platform/file_listing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"
#include "platform/work_file.h"

namespace {

using Visit = std::function<void(const ListedEntry&)>;

void PassOver(const Visit& visit, const std::string& native, PassedOver why,
              Error error = Error()) {
  visit({std::string(), why, native, error});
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

// A name to list: as the file system gives it, and in the conversion code page (left empty for a
// plain name, which is the same text).
struct Name {
  std::string native;
  std::string text;
  const std::string& Text() const { return text.empty() ? native : text; }
  bool operator<(const Name& other) const { return native < other.native; }
};

// A folder that cannot be opened for listing: a missing one lists nothing (76), any other is passed
// over with the reason.
Error CannotList(const Visit& visit, const std::string& folder, int error) {
  if (error == ENOENT || error == ENOTDIR) return kErrPathNotFound;
  if (error == ENAMETOOLONG) {
    PassOver(visit, folder, PassedOver::kTooLong);
  } else {
    PassOver(visit, folder, PassedOver::kCannotList, ErrorFromErrno(error, folder));
  }
  return kErrNone;
}

// One folder (`text_folder` is the same, ending with "/", in the conversion code page): its files
// in name order, then its subfolders in name order, depth first. Symbolic links to folders are not
// followed. A name that cannot be listed is passed over with whatever lies below it, and so is a
// path longer than the system can open.
void ListFolder(const std::string& folder, const std::string& text_folder, const Visit& visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    (void)CannotList(visit, folder, errno);  // a folder gone meanwhile lists nothing
    return;
  }
  std::vector<Name> files, folders;
  std::vector<std::pair<std::string, PassedOver>> passed_over;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string text;
    PassedOver why = IsPlain(name) ? PassedOver::kNone : Unlisted(name, &text);
    if (why == PassedOver::kNone && folder.size() + 1 + name.size() >= PATH_MAX)
      why = PassedOver::kTooLong;
    if (why != PassedOver::kNone) {
      passed_over.emplace_back(name, why);
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      std::string full = folder + "/" + entry->d_name;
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
      folders.push_back({std::string(name), std::move(text)});
    } else if (type == DT_REG) {
      files.push_back({std::string(name), std::move(text)});
    }
  }
  closedir(dir);
  std::sort(passed_over.begin(), passed_over.end());
  for (const auto& [name, why] : passed_over) PassOver(visit, folder + "/" + name, why);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  ListedEntry listed;
  for (const Name& name : files) {
    listed.path.assign(text_folder).append(name.Text());
    visit(listed);
  }
  for (const Name& name : folders)
    ListFolder(folder + "/" + name.native, text_folder + name.Text() + "/", visit);
}

}  // namespace

Error ListFilesBelow(const std::string& folder, const Visit& visit) {
  try {
    std::string root;
    if (!NativePath(folder, &root)) return kErrPathNotFound;  // no folder holds a NUL
    if (root.empty() || root[0] != '/') {
      char* cwd = getcwd(nullptr, 0);
      if (!cwd) return ErrorFromErrno(errno, std::string());
      std::string absolute = cwd;
      free(cwd);
      if (absolute.back() != '/') absolute += '/';
      root = absolute + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string text;
    PassedOver why = Unlisted(root, &text);  // Windows holds none of it
    struct stat st;
    // A link at the folder's name is followed only where nobody else can re-point it.
    if (why == PassedOver::kNone && lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        !LinksMayBeFollowedIn(TextFromSystem(NativeFolder(root))))
      why = PassedOver::kLinkOthersMayChange;
    if (why != PassedOver::kNone) {
      PassOver(visit, root, why);
      return kErrNone;
    }
    if (stat(root.c_str(), &st) != 0) return CannotList(visit, root, errno);
    if (!S_ISDIR(st.st_mode)) {
      PassOver(visit, root, PassedOver::kNotAFolder);
      return kErrNone;
    }
    ListFolder(root, text + "/", visit);
  } catch (const std::bad_alloc&) {  // the listing ends here, short
    return PathAccessError(ENOMEM);
  }
  return kErrNone;
}
