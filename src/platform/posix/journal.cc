#include "platform/journal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  uintmax_t device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &end) != 2) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode;
}

}  // namespace

bool StandardErrorIsJournal() { return IsJournal(STDERR_FILENO); }

bool StandardOutputIsJournal() { return IsJournal(STDOUT_FILENO); }

void JournalLine(int priority, std::string_view line) {
  // Appended piece by piece: GCC 12 under the hardening flags misreads a "<" + text as an
  // overlapping copy (-Wrestrict).
  std::string bytes(1, '<');
  bytes.append(std::to_string(priority)).append(1, '>').append(line).append(1, '\n');
  std::string_view left = bytes;
  while (!left.empty()) {
    // The journal stream is a socket: a journal gone away must not end the job with SIGPIPE.
    ssize_t n = send(STDERR_FILENO, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(STDERR_FILENO, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<size_t>(n));
  }
}
