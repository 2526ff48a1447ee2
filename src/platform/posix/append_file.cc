#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "platform/append_steps.h"
#include "platform/posix/native.h"
#include "platform/work_file.h"

namespace {

// Writers of one file take turns through a lock on one byte far past any end of file. The lock
// never meets the sharing locks (flock) of other opens.
constexpr off_t kTurnByte = std::numeric_limits<off_t>::max() - 1;

int Fd(const AppendTarget& target) { return static_cast<int>(target.file); }

// Whether the log at `path` (status `st`, just opened) may be written. In a folder that others may
// write (sticky), they could have put the file there: only the user's own, with a single name, is.
bool Trusted(const char* path, const struct stat& st) {
  std::string folder = NativeFolder(path);
  struct stat folder_st;
  if (stat(folder.c_str(), &folder_st) != 0) return false;
  if (!OthersMayWrite(folder, folder_st)) return true;
  return st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

bool AppendOpen(const SystemName& path, AppendTarget* target) {
  // Anything but a regular file is not even opened (a device could act on the open itself), and a
  // link is never followed: a log at such a name is passed over, and nothing is created.
  // Every folder on the way, and every link, is judged by its owner as the temporary folder's are
  // (work_file.h), before anything is created there.
  std::string at;
  if (NativeFolderWayCheck(NativeFolder(path), false, &at) != FolderFault::kNone) return false;
  struct stat before;
  bool existed = lstat(path.c_str(), &before) == 0;
  if (existed && !S_ISREG(before.st_mode)) return false;
  // Non-blocking, so that a FIFO put there meanwhile fails the open rather than waits for a reader.
  // Read access only to see how the file ends; a file that may only be written is written all the
  // same. A new log is the job user's alone: it holds the names of the user's documents.
  int fd = -1;
  for (int access : {O_RDWR, O_WRONLY}) {
    fd = open(path.c_str(),
              access | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EACCES) break;
  }
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(path.c_str(), st) ||
      (existed && (st.st_dev != before.st_dev || st.st_ino != before.st_ino))) {
    close(fd);
    return false;
  }
  target->file = fd;
  target->path = path;
  return true;
}

AppendTurn AppendTakeTurn(const AppendTarget& target) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kTurnByte;
  lock.l_len = 1;
  if (fcntl(Fd(target), F_OFD_SETLK, &lock) == 0) return AppendTurn::kTaken;
  if (errno != EAGAIN && errno != EACCES && errno != EINTR) return AppendTurn::kTurnless;
  // Writers take the byte with a write lock; a read lock over it is a reader's (one that locks the
  // whole file), which may delay a line but never drop it: the line goes without a turn.
  struct flock holder = lock;
  if (fcntl(Fd(target), F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK)
    return AppendTurn::kTurnless;
  return AppendTurn::kHeld;
}

bool AppendSize(const AppendTarget& target, uint64_t* size) {
  struct stat st;
  if (fstat(Fd(target), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool AppendReadByte(const AppendTarget& target, uint64_t offset, char* byte) {
  return pread(Fd(target), byte, 1, static_cast<off_t>(offset)) == 1;
}

bool AppendFits(const AppendTarget& target, uint64_t end, uint64_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      end + size > static_cast<uint64_t>(limit.rlim_cur))
    return false;
  struct stat st;
  struct statvfs disk;
  if (fstat(Fd(target), &st) != 0 || fstatvfs(Fd(target), &disk) != 0 || disk.f_blocks == 0)
    return true;  // no figures to go by
  uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  uint64_t spare = allocated > static_cast<uint64_t>(st.st_size) ? allocated - st.st_size : 0;
  if (size <= spare) return true;
  uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  return size - spare + disk.f_bsize <= free;  // a block more for the file system's own records
}

// The signal that a write past the file-size limit raises is held back in this thread and dropped:
// the write fails instead.
bool AppendWrite(const AppendTarget& target, std::string_view bytes, uint64_t* written) {
  sigset_t size_signal, before;
  sigemptyset(&size_signal);
  sigaddset(&size_signal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &size_signal, &before);
  ssize_t done;
  do {
    done = write(Fd(target), bytes.data(), bytes.size());
  } while (done < 0 && errno == EINTR);
  if (!sigismember(&before, SIGXFSZ)) {
    sigset_t pending;
    struct timespec now = {0, 0};
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) &&
           sigtimedwait(&size_signal, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  *written = done > 0 ? static_cast<uint64_t>(done) : 0;
  return done >= 0 && static_cast<size_t>(done) == bytes.size();
}

// An append goes wherever the end is as it writes: the bytes end where the file's offset now
// stands, and go when nothing came after them.
void AppendTakeBack(const AppendTarget& target, uint64_t, uint64_t written) {
  off_t end = lseek(Fd(target), 0, SEEK_CUR);
  struct stat st;
  if (end >= static_cast<off_t>(written) && fstat(Fd(target), &st) == 0 && st.st_size == end)
    while (ftruncate(Fd(target), end - static_cast<off_t>(written)) != 0 && errno == EINTR) {
    }
}

void AppendClose(AppendTarget* target) {
  if (target->file != kNoFile) close(Fd(*target));
  target->file = kNoFile;
}

bool AppendFolderMissing(const SystemName& path) {
  struct stat st;
  return !path.empty() && stat(NativeFolder(path).c_str(), &st) != 0 &&
         (errno == ENOENT || errno == ENOTDIR);
}
