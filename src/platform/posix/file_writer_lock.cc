// The lock file of the writers' turns on POSIX. Its byte locks are Linux open-file-description
// locks, which go with the last descriptor of their open, so a turn ends with its process however
// that ends. Each writer holds a shared flock on the lock file while it has it open (FileOpen), so
// a writer that finds no other holder may remove it, and no lock file in use is taken away as a
// stranger's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/lock_file.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

bool SetLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A lock file of ours: a regular file with one name, of this user, that may be written.
bool IsOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
         (st.st_mode & 0200) != 0;
}

bool SameFile(int fd, const std::string& native) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && lstat(native.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

int16_t LockFileOpen(const std::string& path, FileHandle* file) {
  *file = kNoFile;
  // A lock file removed by its last writer between this open and its flock is opened anew.
  for (int attempt = 0; attempt < 100; ++attempt) {
    FileHandle opened = kNoFile;
    int16_t error = FileOpen(path, FileAccess::kReadWrite, FileCreate::kOpenAlways,
                             FileShare::kShared, &opened);
    if (error != kErrNone) return error;
    std::string native;
    struct stat st;
    bool ours = fstat(Fd(opened), &st) == 0 && IsOurs(st);
    if (ours && NativePath(path, &native) && SameFile(Fd(opened), native)) {
      *file = opened;
      return kErrNone;
    }
    FileClose(opened);
    if (!ours) return kErrAccessDenied;
  }
  return PathAccessError();
}

bool LockFileClear(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  int fd = -1;
  if (S_ISREG(st.st_mode)) {
    // Held by the flock of the open that removes it, so no writer takes it up meanwhile; one a
    // writer holds open is left to that writer.
    fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return true;
    }
  }
  bool gone = unlink(native.c_str()) == 0 || errno == ENOENT;
  if (fd >= 0) close(fd);
  return gone;
}

bool LockFileStillNamed(FileHandle file, const std::string& path) {
  std::string native;
  return NativePath(path, &native) && SameFile(Fd(file), native);
}

void LockFileRelease(FileHandle file, const std::string& path) {
  std::string native;
  if (flock(Fd(file), LOCK_EX | LOCK_NB) == 0 && NativePath(path, &native) &&
      SameFile(Fd(file), native))
    unlink(native.c_str());
  FileClose(file);
}

bool LockFileByte(FileHandle file, uint64_t offset) {
  return SetLock(Fd(file), F_WRLCK, offset, 1);
}

void UnlockFileByte(FileHandle file, uint64_t offset) { SetLock(Fd(file), F_UNLCK, offset, 1); }

bool LockFileRangeFree(FileHandle file, uint64_t start, uint64_t length) {
  if (length == 0) return true;
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  return fcntl(Fd(file), F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

FileObstacle FileReplaceObstacle(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return FileObstacle::kRefused;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return FileObstacle::kNone;
  if (S_ISDIR(st.st_mode) || IsReadOnly(native)) return FileObstacle::kRefused;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileObstacle::kNone : FileObstacle::kRefused;
  // The back end's opens hold a lock for as long as they are open.
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held ? FileObstacle::kHeldOpen : FileObstacle::kNone;
}
