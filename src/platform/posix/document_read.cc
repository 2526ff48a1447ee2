#include "platform/document_read.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_numbers.h"
#include "platform/posix/native.h"

// FileOpen's read-only open less what a regular file's read does not need: the descriptor stays
// non-blocking (the flag only matters for FIFOs and devices, which are refused here before any
// read), so no F_SETFL follows. The exclusive flock stays: it is how another program's open, with
// or without sharing, is seen, and how a writer keeps out while the document is read. Four calls
// then: open, fstat, flock, and the close.
int16_t DocumentOpen(const std::string& path, FileHandle* file) {
  *file = kNoFile;
  if (path.find('\0') != std::string::npos) return kErrPathAccess;
  std::string native = SystemPath(path);
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(native.c_str(), flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && ResolveCase(&native))
    fd = open(native.c_str(), flags);
  if (fd < 0) return ErrorFromErrno(errno, native);
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = ErrorFromErrno(errno, native);
  else if (!S_ISREG(st.st_mode))
    error = ErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : ENXIO, native);
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    error = kErrAccessDenied;
  if (error != 0) {
    close(fd);
    return static_cast<int16_t>(error);
  }
  *file = fd;
  return kErrNone;
}

// A thread's start and end cost a few calls that change its process's mappings (its stack, the
// guard page, a heap of its own on its first allocation), and each of those makes every processor
// that runs one of the process's threads drop its address cache: with dozens of readers that is
// most of their cost when documents open slowly. The readers keep their buffers for the whole scan
// and allocate little per document, so they share the heaps there are, and their stacks are a
// fraction of the default: the deepest call a reader makes (an open with its path conversion) needs
// a few KB.
void PrepareReaderThreads() {
#ifdef __GLIBC__
  static const bool prepared = [] {
    mallopt(M_ARENA_MAX, 2);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_attr_setstacksize(&attributes, 512 * 1024);
      pthread_setattr_default_np(&attributes);
      pthread_attr_destroy(&attributes);
    }
    return true;
  }();
  (void)prepared;
#endif
}
