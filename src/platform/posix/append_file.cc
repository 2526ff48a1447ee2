#include "platform/append_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/clock.h"
#include "platform/code_page_conversion.h"
#include "platform/posix/native.h"

namespace {

// Writers of one file take turns through a lock on one byte far past any end of file, so that a
// writer checks the room, writes and, after a short write, takes its bytes back with no other
// writer's bytes after them. The lock never meets the sharing locks (flock) of other opens.
constexpr off_t kTurnByte = std::numeric_limits<off_t>::max() - 1;
constexpr int64_t kTurnMilliseconds = 2000;  // tried every millisecond: a turn lasts one write

struct flock TurnLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kTurnByte;
  lock.l_len = 1;
  return lock;
}

// False when another writer keeps its turn past the bound. A file system without these locks
// gives no turns; the write goes on without one.
bool TakeTurn(int fd) {
  struct flock lock = TurnLock(F_WRLCK);
  const int64_t until = SteadyMilliseconds() + kTurnMilliseconds;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
    if (SteadyMilliseconds() >= until) return false;
    SleepMilliseconds(1);
  }
  return true;
}

// True when `size` more bytes fit under the process's file-size limit and on the disk, so that
// the write is whole. The disk's figures are only a guide where other programs write too.
bool Fits(int fd, const struct stat& st, size_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(st.st_size) + size > static_cast<uint64_t>(limit.rlim_cur))
    return false;
  struct statvfs disk;
  if (fstatvfs(fd, &disk) != 0 || disk.f_blocks == 0) return true;  // no figures to go by
  uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  uint64_t spare = allocated > static_cast<uint64_t>(st.st_size) ? allocated - st.st_size : 0;
  if (size <= spare) return true;
  uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  return size - spare + disk.f_bsize <= free;  // a block more for the file system's own records
}

// One write of all of `bytes` at the end of the file. A write cut short (the disk filled up
// meanwhile) is taken back, so the file ends as it did before. The signal that a write past the
// file-size limit raises is held back in this thread and dropped: the write fails instead.
bool WriteWhole(int fd, std::string_view bytes) {
  sigset_t size_signal, before;
  sigemptyset(&size_signal);
  sigaddset(&size_signal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &size_signal, &before);
  ssize_t written;
  do {
    written = write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written > 0 && static_cast<size_t>(written) < bytes.size()) {
    off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end >= written && fstat(fd, &st) == 0 && st.st_size == end)
      while (ftruncate(fd, end - written) != 0 && errno == EINTR) {
      }
  }
  if (!sigismember(&before, SIGXFSZ)) {
    sigset_t pending;
    struct timespec now = {0, 0};
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) &&
           sigtimedwait(&size_signal, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return written >= 0 && static_cast<size_t>(written) == bytes.size();
}

// Whether the log at `path` (status `st`, just opened) may be written. In a folder that others may
// write, they could have put the file there: only the user's own, with a single name, is.
bool Trusted(const char* path, const struct stat& st) {
  std::string folder = NativeFolder(path);
  struct stat folder_st;
  if (stat(folder.c_str(), &folder_st) != 0) return false;
  if (!OthersMayWrite(folder, folder_st)) return true;
  return st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

bool AppendToFileNamedBy(const std::string& variable, std::string_view bytes) {
  const char* path = std::getenv(TextToSystem(variable).c_str());
  if (!path || !*path) return false;
  // Anything but a regular file is not even opened (a device could act on the open itself), and a
  // link is never followed: a log at such a name is passed over, and nothing is created.
  struct stat before;
  bool existed = lstat(path, &before) == 0;
  if (existed && !S_ISREG(before.st_mode)) return false;
  // Non-blocking, so that a FIFO put there meanwhile fails the open rather than waits for a reader.
  // Read access only to see how the file ends; a file that may only be written is written all the
  // same.
  int fd = -1;
  for (int access : {O_RDWR, O_WRONLY}) {
    fd = open(path, access | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
              0666);
    if (fd >= 0 || errno != EACCES) break;
  }
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Trusted(path, st) &&
            (!existed || (st.st_dev == before.st_dev && st.st_ino == before.st_ino));
  if (ok && !bytes.empty()) {
    ok = TakeTurn(fd) && fstat(fd, &st) == 0;
    // A file that ends inside a line (another program's, cut off) gets its line end first, so
    // that the bytes start a line of their own.
    std::string joined;
    char last = '\n';
    if (ok && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      joined.reserve(bytes.size() + 1);
      joined.append("\n").append(bytes);
      bytes = joined;
    }
    ok = ok && Fits(fd, st, bytes.size()) && WriteWhole(fd, bytes);
  }
  close(fd);  // gives the turn back
  return ok;
}
