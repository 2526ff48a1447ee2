#include "platform/work_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/native.h"

namespace {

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
      if (OthersMayWrite(at, st) && !(st.st_mode & S_ISVTX)) {
        *folder = at;
        return FolderFault::kOthersCanWrite;
      }
    }
    if (at == "/") return FolderFault::kNone;
    at = NativeFolder(at);
  }
}
