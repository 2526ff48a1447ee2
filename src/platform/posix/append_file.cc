#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/code_page_conversion.h"

bool AppendToFileNamedBy(const std::string& variable, std::string_view bytes) {
  const char* path = std::getenv(TextToSystem(variable).c_str());
  if (!path || !*path) return false;
  // Non-blocking, so that a FIFO without a reader fails the open rather than waits for one.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok && !bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  close(fd);
  return ok;
}
