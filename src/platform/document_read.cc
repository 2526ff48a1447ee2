#include "platform/document_read.h"

// FileOpen's read-only open is already as short as the sharing rule allows: on POSIX an open, its
// status, the lock that stands for the sharing mode, and the close; on Windows one CreateFileW,
// with the sharing mode doing the locking, and the same checks of a document's path.
Error DocumentOpen(const std::string& path, FileHandle* file) {
  return FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, file);
}
