// The one seam through which tests fake the system: a plain record of calls whose defaults are the
// real ones. Production code calls through Seam() at the few points where tests need to turn a
// call (make an open fail on cue, a byte lock refuse, a writer stop at a chosen step); everywhere
// else it calls the platform layer directly. Tests install a fake for a scope with ScopedSeam
// (system_seam_for_tests.h), which restores what it replaced; nothing else changes the seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"

// The named points of a file rewritten through a temporary copy that then replaces it (the
// profile writer's).
enum class RewritePoint {
  kTemporaryCreated,  // the temporary file exists, still empty
  kCopying,           // the first part of the copy is in the temporary file, the rest to come
  kFlushed,           // the whole copy is written, and flushed to the disk where asked
  kReplacing,         // right before the temporary file replaces the file
  kReplaced,          // right after, the turn still held
};

inline void SeamNoStep(const std::string&) {}
inline void SeamNoStep(RewritePoint) {}
inline int64_t SeamAsAsked(int64_t milliseconds) { return milliseconds; }

struct SystemSeam {
  // The selection: each listed document is opened (with FileOpen's exclusive read) and read
  // (FileRead) through these.
  Error (*document_open)(const std::string& path, FileAccess access, FileCreate create,
                         FileShare share, FileHandle* file) = FileOpen;
  Error (*document_read)(FileHandle file, char* buffer, size_t size, int64_t* count) = FileRead;

  // Writers' turns (file_writer_lock.h): every lock of one byte of a lock file, and the step a
  // writer takes each time it has waited for its turn, right before it checks that its lock file
  // still has its name (one removed meanwhile sends the writer to queue again, a bounded number
  // of times).
  Error (*lock_file_byte)(FileHandle file, uint64_t offset) = LockFileByte;
  void (*turn_waited)(const std::string& lock_path) = SeamNoStep;

  // The profile writer: the time it waits for its turn while the holder does not change, from the
  // bound it asks for; the step it takes at each named point of a write; and the local time the
  // random generator is reseeded from before each draw (a temporary's name, the archive's name).
  int64_t (*turn_bound)(int64_t milliseconds) = SeamAsAsked;
  void (*rewrite_point)(RewritePoint point) = SeamNoStep;
  LocalTime (*reseed_time)() = LocalNow;
};

namespace system_seam_internal {
// The seam in use; only ScopedSeam changes it.
extern std::atomic<const SystemSeam*> installed;
}  // namespace system_seam_internal

// The calls in use: the real ones unless a test installed a fake.
inline const SystemSeam& Seam() {
  return *system_seam_internal::installed.load(std::memory_order_acquire);
}
