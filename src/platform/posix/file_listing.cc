#include "platform/file_listing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/code_page_conversion.h"
#include "platform/posix/native.h"

namespace {

using Visit = std::function<void(const ListedEntry&)>;

void PassOver(const Visit& visit, const std::string& native) {
  visit({std::string(), PassedOver::kControlCharacters, native});
}

// One folder: its files in name order, then its subfolders in name order, depth first. Symbolic
// links to folders are not followed. A name that Windows could not hold is passed over with
// whatever lies below it.
void ListFolder(const std::string& folder, const Visit& visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> files, folders, passed_over;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!WindowsCouldHold(name)) {
      passed_over.emplace_back(name);
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      std::string full = folder + "/" + entry->d_name;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISLNK(st.st_mode)) {
        type = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      } else {
        type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      folders.emplace_back(name);
    } else if (type == DT_REG) {
      files.emplace_back(name);
    }
  }
  closedir(dir);
  std::sort(passed_over.begin(), passed_over.end());
  for (const std::string& name : passed_over) PassOver(visit, folder + "/" + name);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  // The folder converted once: a name converts on its own, character by character.
  const std::string text_folder = TextFromSystem(folder + "/");
  ListedEntry listed;
  for (const std::string& name : files) {
    listed.path.assign(text_folder).append(TextFromSystem(name));
    visit(listed);
  }
  for (const std::string& name : folders) ListFolder(folder + "/" + name, visit);
}

}  // namespace

void ListFilesBelow(const std::string& folder, const Visit& visit) {
  try {
    std::string root;
    if (!NativePath(folder, &root)) return;
    if (root.empty() || root[0] != '/') {
      char* cwd = getcwd(nullptr, 0);
      if (!cwd) return;
      std::string absolute = cwd;
      free(cwd);
      if (absolute.back() != '/') absolute += '/';
      root = absolute + root;
    }
    if (!WindowsCouldHold(root)) return PassOver(visit, root);  // Windows holds none of it
    ListFolder(root, visit);
  } catch (...) {  // out of memory: the listing ends here
  }
}
