// Writers' turns on POSIX: a ticket lock made of Linux open-file-description locks on a lock file
// beside the file. The locks lie far beyond the lock file's data, where nobody reads or writes:
//   byte kBase           a short mutex over the ticket counter,
//   byte kBase + 1 + t   held by the writer with ticket t while it waits and while it works.
// The lock file holds the next ticket at offset 0 and the ticket being served at offset 8. A writer
// has its turn once no byte of an earlier ticket is locked; the locks of a writer that died are
// gone with its descriptors, so a dead writer's ticket counts as served.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/posix/native.h"

namespace {

constexpr off_t kBase = off_t{1} << 62;
constexpr off_t kNextTicket = 0;
constexpr off_t kServing = 8;

bool SetLock(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// True when no open file description holds a lock on any byte of [start, start + length).
bool RangeFree(int fd, off_t start, off_t length) {
  if (length == 0) return true;
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

int64_t ReadNumber(int fd, off_t offset) {
  int64_t value = 0;
  return pread(fd, &value, sizeof value, offset) == sizeof value ? value : 0;
}

bool WriteNumber(int fd, off_t offset, int64_t value) {
  return pwrite(fd, &value, sizeof value, offset) == sizeof value;
}

// True when `native` still names the file open as `fd`: a writer that left last may have removed
// it.
bool StillNamed(int fd, const std::string& native) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(native.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

int16_t FileWriterLock(const std::string& path, int64_t stall_milliseconds, FileHandle* turn) {
  *turn = kNoFile;
  std::string native;
  if (!NativePath(path, &native)) return kErrPathAccess;
  native += ".lck";
  ResolveCase(&native);
  for (;;) {
    int fd = open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return ErrorFromErrno(errno, native);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SetLock(fd, F_WRLCK, kBase, 1, true)) {
      close(fd);
      return kErrPathAccess;
    }
    int64_t ticket = ReadNumber(fd, kNextTicket);
    bool queued = ticket >= 0 && ticket < kBase - 2 && WriteNumber(fd, kNextTicket, ticket + 1) &&
                  SetLock(fd, F_WRLCK, kBase + 1 + ticket, 1, false);
    // A lock file that could not even count (a full disk) is not left behind empty.
    if (!queued && fstat(fd, &st) == 0 && st.st_size == 0 && StillNamed(fd, native))
      unlink(native.c_str());
    SetLock(fd, F_UNLCK, kBase, 1, false);
    if (!queued) {
      close(fd);
      return kErrPathAccess;
    }

    int64_t serving = ReadNumber(fd, kServing);
    int64_t progress = SteadyMilliseconds();
    while (!RangeFree(fd, kBase + 1, ticket)) {
      int64_t now = SteadyMilliseconds();
      if (int64_t seen = ReadNumber(fd, kServing); seen != serving) {
        serving = seen;
        progress = now;
      } else if (now - progress >= stall_milliseconds) {
        close(fd);
        return kErrAccessDenied;
      }
      SleepMilliseconds(1);
    }
    if (StillNamed(fd, native)) {
      WriteNumber(fd, kServing, ticket);
      *turn = fd;
      return kErrNone;
    }
    close(fd);  // the file was removed by the writer before: queue at the one now there
  }
}

void FileWriterUnlock(FileHandle turn) {
  if (turn == kNoFile) return;
  int fd = static_cast<int>(turn);
  // The last writer, with no ticket queued behind its own, removes the lock file, under the mutex
  // so that no ticket is drawn from it meanwhile; a writer that opened it before finds out by
  // StillNamed once its turn comes.
  if (SetLock(fd, F_WRLCK, kBase, 1, true)) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t size = readlink(link, target, sizeof target);
    off_t later = kBase + 2 + ReadNumber(fd, kServing);
    if (size > 0 && static_cast<size_t>(size) < sizeof target &&
        RangeFree(fd, later, std::numeric_limits<off_t>::max() - later)) {
      std::string native(target, static_cast<size_t>(size));
      if (StillNamed(fd, native)) unlink(native.c_str());
    }
  }
  close(fd);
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
