// Writers' turns: the processes that rewrite one file take turns, first come first served.
//
// A turn has two parts. The first is a lock file beside the file, named after it with ".lck"
// appended (hidden on Windows): a ticket lock that serves the writers in the order they asked, and
// that holds across machines sharing the folder where the file server keeps byte locks. The
// second is an object that no file planted in the folder can stand in for or take away:
//   - on Windows, a named kernel mutex in the session's own namespace ("Local\"), its name made of
//     the user's SID and of the file's full path as the system resolves it (the folder's final
//     path, so that a link or a \\?\ spelling names the same file), upper-cased as the system
//     compares names and hashed, because a mutex name may hold no "\" and no more than MAX_PATH
//     characters. A process of another session cannot see that namespace, so it cannot make the
//     mutex first; another user's writers in the same session use a name of their own (one made
//     first on purpose by another user cannot be opened, and the writes fail). The system gives
//     a mutex whose holder died to the next waiter, so it dies with its holder's process as a byte
//     lock does. Writers of one file in different sessions take turns through the lock file only,
//     as writers on different machines do;
//   - on POSIX, a flock on the file's folder itself, opened read-only: the folder cannot be
//     replaced while it holds the file, a planted name does not reach it, and the lock dies with
//     its process. Writers that hold their turn at the lock file take it shared (writers of other
//     files in the folder do not wait for each other), a writer whose lock file cannot serve takes
//     it exclusively.
// Every writer holds the second part while it writes, also the one whose lock file serves, so the
// writers of one file exclude each other whether the lock file serves all of them, some or none: a
// lock file that fails only for a moment (a delete pending, an indexer holding it open) costs its
// writer the order of the queue, never a write. A lock file that cannot serve is therefore never
// waited for: the writer takes the second part alone at once. Keeping the lock file for ever
// instead of removing it after the last writer would spare only the pending delete and leave a
// folder or a foreign file planted at its name still in the way.
//
// Nobody who cannot write the file can delay a writer through the lock file: on POSIX it is made
// for its owner alone (0600), and one that grants anyone else anything is not used, so that no
// other user holds it open with a lock that outlasts every writer; on Windows it inherits the
// folder's access, as the file does. The second part cannot be kept from everyone (on POSIX anyone
// who may read the folder may flock it; on Windows a process of the same user and session may open
// the mutex), so a holder that keeps it can make a writer wait its bound and then fail (70): never
// write without it, because a writer whose lock file cannot serve relies on the second part alone.
// No write goes without both parts of its turn.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// The part of a turn that another holder kept past the bound.
enum class TurnPart {
  kNone,
  kLockFile,  // an earlier ticket's holder, which did not change
  kCounter,   // the short lock over the ticket counter
  kSecond,    // the second part
};

// How a turn was had, or why none was.
struct FileWriterRoute {
  bool second_only = false;  // through the second part alone: the lock file could not serve
  Error lock_error;          // why the lock file could not serve (70: kept past the bound), none
                             // when it did
  Error second_error;        // why the second part could not be had, none when it was or when it
                             // was not tried
  TurnPart held = TurnPart::kNone;  // what was kept past the bound, when the call gave up (70)
  std::string holder;  // who kept it, where the system can tell (a process), else empty
};

// Waits for this caller's turn among the writers of `path` and takes it. Only a plain regular file
// with that one name, of this user, is used as the lock file: anything else there (a link, a hard
// link, a FIFO, a read-only file, one open to others) goes as a name and a new lock file takes its
// place, and a counter in it that makes no sense starts again. Turns at the lock file are served in
// the order they were asked for. The wait goes on as long as the turn passes from one holder to
// the next; it gives up (70) only after `stall_milliseconds` during which the holder did not
// change, or during which the short lock over the ticket counter could not be had. The second part
// is then waited for as long at most (70 after that). A writer whose lock file is taken away while
// it waits queues again at the new one, 8 times at most. Where the lock file cannot serve (a
// folder or a stranger's file at its name, no rights, a file system without byte locks, a delete
// pending), the turn is had through the second part alone, waited for as long (70 after that).
// Another error number means no turn at all (a missing folder: 76; the second part not to be had:
// its error; neither part: the lock file's error), and the caller must not write. The turn is seen
// by nothing else: it keeps nobody from opening, reading, replacing or deleting the file. Returns
// the error number; `*turn` is the turn taken, kNoFile when none; `route`, when given, tells how,
// or what kept it.
Error FileWriterLock(const std::string& path, int64_t stall_milliseconds, FileHandle* turn,
                     FileWriterRoute* route = nullptr);
// Ends the turn; kNoFile does nothing.
void FileWriterUnlock(FileHandle turn);

// A turn that ends when its owner goes out of scope.
using OwnedTurn = HandleOwner<FileWriterUnlock>;

// What keeps `path` from being replaced or deleted at this moment.
enum class FileObstacle {
  kNone,      // nothing: it is missing or could be replaced now
  kHeldOpen,  // another process holds it open; waiting may mend it
  kRefused,   // read-only, a folder, no rights (as for another user's file in a folder with the
              // sticky bit), an invalid name: waiting cannot mend it
};
[[nodiscard]] FileObstacle FileReplaceObstacle(const std::string& path);
