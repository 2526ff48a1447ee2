#include "platform/work_file.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/native.h"

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

// True when the entry's group is its owner's own group and holds nobody else, so that its write bit
// gives no one else a way in. An access list may grant named users what the group bits show, so a
// folder with one never counts.
bool GroupIsOwnersAlone(const std::string& native, const struct stat& st) {
  if (getxattr(native.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *owner = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &owner) != 0 || !owner ||
      owner->pw_gid != st.st_gid)
    return false;
  std::string name = owner->pw_name;
  size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> group_buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group gr, *group = nullptr;
  if (getgrgid_r(st.st_gid, &gr, group_buffer.data(), group_buffer.size(), &group) != 0 || !group)
    return false;
  for (char** member = group->gr_mem; *member; ++member)
    if (name != *member) return false;
  return true;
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
  if (!NativePath(path, &native) || lstat(native.c_str(), &st) != 0) return WorkFileFault::kMissing;
  // Anything but a regular file is not even opened: a device could act on the open itself.
  if (!S_ISREG(st.st_mode)) return WorkFileFault::kNotRegular;
  int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT  ? WorkFileFault::kMissing
           : errno == ELOOP ? WorkFileFault::kNotRegular
                            : WorkFileFault::kCannotOpen;
  WorkFileFault fault = WorkFileFault::kNone;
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

FolderFault WorkFolderCheck(const std::string& path, std::string* folder) {
  folder->clear();
  std::string native;
  if (!NativePath(path, &native)) return FolderFault::kNone;
  // The folders as they are reached: links in the way resolved, so that each real one is judged.
  char* real = realpath(NativeFolder(native).c_str(), nullptr);
  if (!real) return FolderFault::kNone;  // no folder, no file in it: the files say so
  std::string at = real;
  free(real);
  const uid_t self = geteuid();
  for (;;) {
    struct stat st;
    if (lstat(at.c_str(), &st) == 0) {
      if (st.st_uid != 0 && st.st_uid != self) {
        *folder = at;
        return FolderFault::kNotOwn;
      }
      bool others_write =
          (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !GroupIsOwnersAlone(at, st));
      if (others_write && !(st.st_mode & S_ISVTX)) {
        *folder = at;
        return FolderFault::kOthersCanWrite;
      }
    }
    if (at == "/") return FolderFault::kNone;
    at = NativeFolder(at);
  }
}
