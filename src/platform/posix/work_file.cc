/*
 * Judges whether a file, or the folders on a path, could be changed by anyone but the running user
 * or root. WorkFileOpen keeps an opened file only when its descriptor shows one name, the user as
 * owner and no group or other write bit, and it hands back the file's device and inode. Walk
 * resolves a path one name at a time from the root, follows symbolic links itself and judges every
 * folder it passes; the four public checks differ only in how they start it and read its result.
 */
#include "platform/work_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/code_page_conversion.h"

#include "platform/posix/native.h"

namespace {

// The device and inode name the file whatever path reached it; `true` fills the third member,
// which the `{}` returned on failure leaves at its default.
FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

FileIdentity FileIdentityOf(FileHandle file) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return {};
  return IdentityOf(st);
}

WorkFileFault WorkFileOpen(const std::string& path, FileHandle* file, FileIdentity* identity) {
  *file = kNoFile;
  *identity = {};
  std::string native;
  struct stat st;
  // lstat judges the name itself, so a symbolic link is reported as not regular even when it
  // points to a regular file.
  if (!NativePath(path, &native) || lstat(native.c_str(), &st) != 0) return WorkFileFault::kMissing;
  // Anything but a regular file is not even opened: a device could act on the open itself.
  if (!S_ISREG(st.st_mode)) return WorkFileFault::kNotRegular;
  // The name may change between the lstat and this open: O_NOFOLLOW makes a link put in its place
  // fail with ELOOP, O_NONBLOCK keeps a FIFO from holding the open, and the checks are repeated on
  // the descriptor.
  int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT  ? WorkFileFault::kMissing
           : errno == ELOOP ? WorkFileFault::kNotRegular
                            : WorkFileFault::kCannotOpen;
  WorkFileFault fault = WorkFileFault::kNone;
  // These checks run on the open descriptor, so they describe the file that will actually be read,
  // and the first one that fails decides the fault. A file with two hard links that another user
  // owns is reported as kSeveralNames.
  if (fstat(fd, &st) != 0)
    fault = WorkFileFault::kCannotOpen;
  else if (!S_ISREG(st.st_mode))
    fault = WorkFileFault::kNotRegular;
  else if (st.st_nlink != 1)
    fault = WorkFileFault::kSeveralNames;
  else if (st.st_uid != geteuid())
    fault = WorkFileFault::kNotOwn;
  else if (st.st_mode & 022)  // with an access list, the group bits stand for its widest grant
    fault = WorkFileFault::kOthersCanWrite;
  if (fault != WorkFileFault::kNone) {
    close(fd);
    return fault;
  }
  *identity = IdentityOf(st);
  *file = fd;
  return WorkFileFault::kNone;
}

namespace {

bool OwnerTrusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Keeps the root from doubling its slash: ("/", "etc") gives "/etc" and ("/etc", "x") gives
// "/etc/x".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a system path, in order, without empty ones and ".".
void PushNames(const std::string& native, std::deque<std::string>* names, bool front) {
  // The parts are gathered first so that, with `front`, they go ahead of the remaining names in
  // their own order. "x/./y//" gives x and y, and ".." is kept for Walk to resolve.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= native.size()) {
    size_t slash = native.find('/', i);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(i, slash - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = slash + 1;
  }
  if (front)
    names->insert(names->begin(), parts.begin(), parts.end());
  else
    names->insert(names->end(), parts.begin(), parts.end());
}

// The walk of FolderWayCheck over a system path; with `file_at_end`, the last name is not judged
// as a folder and `*end` gets its status (st_mode 0 when it is not there).
FolderFault Walk(const std::string& native, bool own, bool file_at_end, std::string* at,
                 std::string* reached, struct stat* end) {
  at->clear();
  std::deque<std::string> names;
  // A relative path is walked after the names of the current directory, so every walk starts at
  // the root.
  if (native.empty() || native[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return FolderFault::kNotFolder;
    PushNames(cwd, &names, false);
    free(cwd);
  }
  PushNames(native, &names, false);
  std::string here = "/";
  struct stat st;
  if (lstat("/", &st) != 0) return FolderFault::kNotFolder;
  // A folder passes when root or the user owns it and no one else can write it, or when it has the
  // sticky bit. For the last folder with `own` set, the sticky bit is not enough: a root-owned
  // folder with mode 1777 passes on the way but fails when it is the last one.
  auto judge = [&](const std::string& folder, const struct stat& info, bool last) {
    if (!OwnerTrusted(info)) return FolderFault::kNotOwn;
    if (OthersMayWrite(folder, info) && (!(info.st_mode & S_ISVTX) || (last && own)))
      return FolderFault::kOthersCanWrite;
    return FolderFault::kNone;
  };
  FolderFault fault = judge("/", st, names.empty());
  if (fault != FolderFault::kNone) {
    *at = "/";
    return fault;
  }
  // Counts the links followed in this walk; after 40 the walk stops with kNotFolder, so a cycle of
  // links ends.
  int links = 0;
  while (!names.empty()) {
    std::string name = names.front();
    names.pop_front();
    if (name == "..") {
      here = NativeFolder(here);  // `here` is a real folder, judged on the way: its parent too
      continue;
    }
    std::string next = Joined(here, name);
    if (lstat(next.c_str(), &st) != 0) {
      if (file_at_end && errno == ENOENT) {  // a folder on the way missing: no file either
        end->st_mode = 0;
        if (reached) *reached = next;
        return FolderFault::kNone;
      }
      *at = next;
      return FolderFault::kNotFolder;
    }
    if (S_ISLNK(st.st_mode)) {
      // Whoever may change the folder may re-point the link in it.
      struct stat folder;
      if (lstat(here.c_str(), &folder) != 0 || !OwnerTrusted(folder) ||
          OthersMayWrite(here, folder)) {
        *at = next;
        return FolderFault::kLinkInOpenFolder;
      }
      // readlink does not end the text with a NUL, so `size` bounds it; a failed or empty read
      // ends the walk.
      std::vector<char> target(PATH_MAX + 1);
      ssize_t size = readlink(next.c_str(), target.data(), PATH_MAX);
      if (size <= 0 || ++links > 40) {
        *at = next;
        return FolderFault::kNotFolder;
      }
      std::string to(target.data(), static_cast<size_t>(size));
      // An absolute target starts again at the root, and a relative one resolves from `here`, the
      // folder that holds the link. With "/a/l" pointing to "../b" and "c" still to walk, the walk
      // goes on from "/a" with "..", "b", "c".
      if (to[0] == '/') here = "/";
      PushNames(to, &names, true);
      continue;
    }
    bool last = names.empty();
    // The last name is not judged as a folder; every link before it has been followed, so `*end`
    // and `here` describe the file the path finally reaches.
    if (last && file_at_end) {
      *end = st;
      here = next;
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      *at = next;
      return FolderFault::kNotFolder;
    }
    fault = judge(next, st, last);
    if (fault != FolderFault::kNone) {
      *at = next;
      return fault;
    }
    here = next;
  }
  if (reached) *reached = here;
  return FolderFault::kNone;
}

}  // namespace

// Judges only the folder itself, not the way to it: it must be owned by root or the user and
// writable by no one else.
bool LinksMayBeFollowedIn(const std::string& folder) {
  std::string native;
  struct stat st;
  return NativePath(folder, &native) && lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         OwnerTrusted(st) && !OthersMayWrite(native, st);
}

FolderFault FolderWayCheck(const std::string& folder, bool own, std::string* at,
                           std::string* reached) {
  at->clear();
  std::string native;
  if (!NativePath(folder, &native)) {
    *at = folder;
    return FolderFault::kNotFolder;
  }
  struct stat unused;
  return Walk(native, own, false, at, reached, &unused);
}

FolderFault NativeFolderWayCheck(const std::string& native, bool own, std::string* at) {
  struct stat unused;
  return Walk(native, own, false, at, nullptr, &unused);
}

// The file's folder is walked with `own` set, so the sticky bit does not excuse it. A text with a
// NUL, or a way that Walk reports as kNotFolder, gives no fault here.
FolderFault WorkFolderCheck(const std::string& path, std::string* folder) {
  folder->clear();
  std::string native;
  if (!NativePath(path, &native)) return FolderFault::kNone;
  struct stat unused;
  FolderFault fault = Walk(NativeFolder(native), true, false, folder, nullptr, &unused);
  if (fault == FolderFault::kNotFolder) {
    folder->clear();
    return FolderFault::kNone;  // no folder, no file in it: the files say so
  }
  return fault;
}

ProgramFault ProgramCheck(const std::string& folder, const std::string& name) {
  ProgramFault found;
  std::string native;
  if (!NativePath(folder + name, &native)) {
    found.folder = FolderFault::kNotFolder;
    found.at = TextToSystem(folder);
    return found;
  }
  struct stat st;
  std::string reached;
  // The walk ends at the program itself. `found.at` then names it with every link resolved, or
  // names the first missing name on the way, and the file's own checks follow in order.
  found.folder = Walk(native, true, true, &found.at, &reached, &st);
  if (found.folder != FolderFault::kNone) return found;
  found.at = reached;
  if (st.st_mode == 0)
    found.file = WorkFileFault::kMissing;
  else if (!S_ISREG(st.st_mode))
    found.file = WorkFileFault::kNotRegular;
  else if (!OwnerTrusted(st))
    found.file = WorkFileFault::kNotOwn;
  else if (OthersMayWrite(reached, st))
    found.file = WorkFileFault::kOthersCanWrite;
  return found;
}
