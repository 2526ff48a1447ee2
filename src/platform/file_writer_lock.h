// Writers' turns: the processes that rewrite one file take turns, first come first served.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// Waits for this caller's turn among the writers of `path` and takes it. The turn is a lock file
// beside the file, named after it with ".lck" appended (hidden on Windows); it is removed once no
// writer holds or waits for a turn. Only a plain regular file with that one name, of this user, is
// used as the lock file: anything else there (a link, a hard link, a FIFO, a read-only file) goes
// as a name and a new lock file takes its place, and a counter in it that makes no sense starts
// again. Turns are served in the order they were asked for, and a turn ends with its holder's
// process, however that ends. The wait goes on as long as the turn passes from one holder to the
// next; it gives up (70) only after `stall_milliseconds` during which the holder did not change, or
// during which the short lock over the ticket counter could not be had. A writer whose lock file
// is taken away while it waits queues again at the new one, 8 times at most; after that it has no
// turn (75). Any other error number means no turn can be had there (a missing folder, a folder at
// the lock file's name, no rights, a file system without byte-range locks: 75 at once, not 70); the
// caller then goes on without one. The turn is seen by
// nothing else: it keeps nobody from opening, reading, replacing or deleting the file. Returns the
// error number; `*turn` is the turn taken, kNoFile when none.
[[nodiscard]] int16_t FileWriterLock(const std::string& path, int64_t stall_milliseconds,
                                     FileHandle* turn);
// For tests: a step called each time a writer has waited for its turn, right before it checks that
// its lock file still has its name (one removed meanwhile sends the writer to queue again at the
// lock file now there, a bounded number of times). nullptr calls nothing. Returns the step it
// replaces.
using FileWriterLockProbe = void (*)(const std::string& lock_path);
FileWriterLockProbe SetFileWriterLockProbe(FileWriterLockProbe probe);

// Ends the turn; kNoFile does nothing.
void FileWriterUnlock(FileHandle turn);

// A turn that ends when its owner goes out of scope.
using OwnedTurn = HandleOwner<FileWriterUnlock>;

// What keeps `path` from being replaced or deleted at this moment.
enum class FileObstacle {
  kNone,      // nothing: it is missing or could be replaced now
  kHeldOpen,  // another process holds it open; waiting may mend it
  kRefused,   // read-only, a folder, no rights, an invalid name: waiting cannot mend it
};
[[nodiscard]] FileObstacle FileReplaceObstacle(const std::string& path);
