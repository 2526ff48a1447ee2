#include "platform/process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <vector>

#include "platform/code_page_conversion.h"
#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/posix/native.h"

extern char** environ;

void RunProgram(const std::string& program) {
  std::string native;
  if (program.empty() || !NativePath(program, &native)) return;
  ConsoleFlush();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The job ignores interrupts; the program it starts gets the default handling back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {native.data(), nullptr};
  pid_t child;
  int started = posix_spawn(&child, native.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

bool IsDocumentName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'x' && (tail[2] | 0x20) == 'm' &&
         (tail[3] | 0x20) == 'l';
}

struct Listing {
  FileHandle file;
  std::string pending;
};

void Put(Listing* listing, const std::string& native_path) {
  listing->pending += TextFromSystem(native_path);
  listing->pending += "\r\n";
  if (listing->pending.size() >= 64 * 1024) {
    FileWrite(listing->file, listing->pending);
    listing->pending.clear();
  }
}

// One folder: its documents in name order, then its subfolders in name order, depth first.
// Symbolic links to folders are not followed. A name that Windows could not hold is not listed.
void ListFolder(Listing* listing, const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> files, folders;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Passed over, and whatever lies below it; this is where the run log will note it.
    if (!WindowsCouldHold(name)) continue;
    unsigned char type = entry->d_type;
    std::string full = folder + "/" + entry->d_name;
    if (type == DT_UNKNOWN || type == DT_LNK) {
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
    } else if (type == DT_REG && IsDocumentName(name)) {
      files.emplace_back(name);
    }
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) Put(listing, folder + "/" + name);
  for (const std::string& name : folders) ListFolder(listing, folder + "/" + name);
}

}  // namespace

void MakeDocumentListing(const std::string& data_root, const std::string& listing_path) {
  std::string root;
  if (!NativePath(data_root + "DOCUMENT", &root)) return;
  if (root.empty() || root[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return;
    std::string absolute = cwd;
    free(cwd);
    if (absolute.back() != '/') absolute += '/';
    root = absolute + root;
  }
  if (!WindowsCouldHold(root))
    root.clear();  // nothing below it is listed, as Windows holds none of it
  Listing listing{kNoFile, {}};
  if (FileOpen(listing_path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive,
               &listing.file) != kErrNone)
    return;
  if (!root.empty()) ListFolder(&listing, root);
  FileWrite(listing.file, listing.pending);
  FileClose(listing.file);
}
