// The lock file of the writers' turns on POSIX. Its byte locks are Linux open-file-description
// locks, which go with the last descriptor of their open, so a turn ends with its process however
// that ends. Each writer holds a shared flock on the lock file while it has it open, so a writer
// that finds no other holder may remove it, and no lock file in use is taken away as a stranger's.
// The lock file is made for its owner alone: anyone who may open a file may lock its bytes, and a
// read lock that another user keeps would stall every writer. The second part of a turn is a flock
// on the file's folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/lock_file.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

// 0 when the lock is set (or, for F_OFD_GETLK, read), 70 when another open holds a lock in the
// way, 75 when the file system has no such locks to give (NFS without its lock service).
Error Lock(int fd, int command, struct flock* range) {
  for (;;) {
    if (fcntl(fd, command, range) == 0) return kErrNone;
    if (errno == EAGAIN || errno == EACCES) return kErrAccessDenied;
    if (errno != EINTR) return PathAccessError(errno);
  }
}

Error SetLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  return Lock(fd, F_OFD_SETLK, &range);
}

constexpr mode_t kLockMode = 0600;

// A lock file of ours: a regular file with one name, of this user, that only this user may open,
// and for reading and writing.
bool IsOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == kLockMode;
}

// 70 for something other than a lock file of ours at the name, with the system's code that says
// what it is.
Error NotOurs(int code) { return Error(kErrAccessDenied, code); }

int CodeOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  if (st.st_nlink != 1) return EMLINK;
  return st.st_uid != geteuid() ? EPERM : EACCES;
}

bool SameFile(int fd, const std::string& native) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && lstat(native.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

Error LockFileOpen(const std::string& path, FileHandle* file) {
  *file = kNoFile;
  std::string native;
  if (!NativePath(path, &native)) return PathAccessError();
  // A lock file removed or replaced by another writer between this open and its flock is opened
  // anew.
  for (int attempt = 0; attempt < 100; ++attempt) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = open(native.c_str(), kFlags | O_CREAT | O_EXCL, kLockMode);
    if (fd >= 0) {
      fchmod(fd, kLockMode);  // a umask may have taken the owner's bits
    } else {
      if (errno != EEXIST) return ErrorFromErrno(errno, native);
      struct stat st;
      if (lstat(native.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return ErrorFromErrno(errno, native);
      }
      // Nothing but a plain file is opened: a FIFO or a device may answer an open.
      if (!IsOurs(st)) return NotOurs(CodeOf(st));
      fd = open(native.c_str(), kFlags);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        return errno == ELOOP ? NotOurs(ELOOP) : ErrorFromErrno(errno, native);
      }
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {  // a writer is removing it
      close(fd);
      return Error(kErrAccessDenied, EWOULDBLOCK);
    }
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    bool named = known && st.st_nlink != 0 && SameFile(fd, native);
    if (named && IsOurs(st)) {
      *file = fd;
      return kErrNone;
    }
    close(fd);
    if (!known || named) return NotOurs(known ? CodeOf(st) : EIO);
  }
  return PathAccessError();
}

bool LockFileClear(const std::string& path, Error* kept) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    *kept = PathAccessError(EISDIR);
    return false;
  }
  int fd = -1;
  if (IsOurs(st)) {
    // Held by the flock of the open that removes it, so no writer takes it up meanwhile; one a
    // writer holds open is left to that writer. Nobody else can open a file of ours, and no
    // writer uses another: that one goes whoever holds it.
    fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return true;
    }
  }
  bool gone = unlink(native.c_str()) == 0 || errno == ENOENT;
  if (!gone) *kept = PathAccessError(errno);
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

Error LockFileByte(FileHandle file, uint64_t offset) {
  return SetLock(Fd(file), F_WRLCK, offset, 1);
}

void UnlockFileByte(FileHandle file, uint64_t offset) {
  (void)SetLock(Fd(file), F_UNLCK, offset, 1);
}

Error LockFileRangeFree(FileHandle file, uint64_t start, uint64_t length) {
  if (length == 0) return kErrNone;
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  Error error = Lock(Fd(file), F_OFD_GETLK, &range);
  if (error != kErrNone) return error;
  return range.l_type == F_UNLCK ? kErrNone : kErrAccessDenied;
}

Error SecondTurnOpen(const std::string& path, FileHandle* second) {
  *second = kNoFile;
  std::string native;
  if (!NativePath(path, &native)) return PathAccessError();
  std::string folder = NativeFolder(native);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ErrorFromErrno(errno, folder);
  *second = fd;
  return kErrNone;
}

Error SecondTurnTake(FileHandle second, bool exclusive) {
  for (;;) {
    if (flock(Fd(second), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return kErrNone;
    if (errno == EWOULDBLOCK) return kErrAccessDenied;
    if (errno != EINTR) return PathAccessError(errno);
  }
}

void SecondTurnClose(FileHandle second) {
  if (second != kNoFile) close(Fd(second));
}

std::string SecondTurnHolder(FileHandle second) {
  struct stat st;
  if (fstat(Fd(second), &st) != 0) return {};
  // /proc/locks names each flock by its holder's process and its file as MAJOR:MINOR:INODE.
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line, holders;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, file;
    fields >> number >> kind;
    if (!(fields >> advisory >> mode >> pid >> file) || kind != "FLOCK" || file != id ||
        pid == std::to_string(getpid()))
      continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!holders.empty()) holders += ", ";
    holders += pid + " (" + name + ")";
  }
  return holders;
}

FileObstacle FileReplaceObstacle(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return FileObstacle::kRefused;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return FileObstacle::kNone;
  if (S_ISDIR(st.st_mode) || IsReadOnly(native)) return FileObstacle::kRefused;
  // In a folder with the sticky bit (a shared /tmp) only the file's owner, the folder's owner and
  // a privileged user may replace the file: another user's stays there whatever the wait.
  const uid_t me = geteuid();
  struct stat folder;
  if (me != 0 && st.st_uid != me && stat(NativeFolder(native).c_str(), &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && folder.st_uid != me)
    return FileObstacle::kRefused;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileObstacle::kNone : FileObstacle::kRefused;
  // The back end's opens hold a lock for as long as they are open.
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held ? FileObstacle::kHeldOpen : FileObstacle::kNone;
}
