/*
 * Maps a job path to a system path, and opens a path only when it is a regular file, without
 * blocking on anything else.
 */
#include "platform/system_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/native.h"

bool PathToSystem(const std::string& path, std::string* system_path) {
  return !path.empty() && NativePath(path, system_path);
}

int OpenRegularFile(const std::string& system_path, int flags, struct stat* status,
                    unsigned create_mode) {
  // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling one; the fcntl below takes blocking back off unless the caller asked for it.
  int fd = open(system_path.c_str(), flags | O_NONBLOCK | O_NOCTTY, create_mode);
  if (fd < 0) return -1;
  struct stat own;
  struct stat& st = status ? *status : own;
  int saved = 0;
  if (fstat(fd, &st) != 0)
    saved = errno;
  else if (!S_ISREG(st.st_mode))
    saved = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  else if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags) != 0)
    saved = errno;
  if (saved == 0) return fd;
  close(fd);
  errno = saved;
  return -1;
}
