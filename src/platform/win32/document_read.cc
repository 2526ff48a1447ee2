#include "platform/document_read.h"

// A read-only open is already one CreateFileW here, with the sharing mode doing the locking; the
// checks FileOpen makes of a document (a disk file, its path's form) apply to it as they stand.
int16_t DocumentOpen(const std::string& path, FileHandle* file) {
  return FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, file);
}

// Threads here take their stack's size from the program's header, and a thread's start costs the
// same whatever its heap.
void PrepareReaderThreads() {}
