// The steps of the writers' turns that differ between systems: the lock file itself and the byte
// locks on it. The turns are built on them once (file_writer_lock.cc).
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// Opens the lock file `path` for reading and writing, creating it when missing; never through a
// link. Succeeds only for a plain regular file with that one name, of this user, that is still
// named so once open (on POSIX also: open to nobody else). 70 when something else stands there (a
// link, a hard link, a FIFO, a folder, a read-only file, another user's file); any other error
// number as the open gave it.
Error LockFileOpen(const std::string& path, FileHandle* file);

// Takes away what stands at `path` in place of a lock file: a link or another name goes as a name,
// and what it stands for is left as it is. A lock file some writer holds open stays. False when it
// cannot go (a folder, no rights in the folder), with what kept it in `*kept` where the system
// said; true when the next open may succeed.
[[nodiscard]] bool LockFileClear(const std::string& path, Error* kept);

// True while the lock file open as `file` is the one `path` names.
[[nodiscard]] bool LockFileStillNamed(FileHandle file, const std::string& path);

// Closes the lock file and removes it when no other writer holds it open.
void LockFileRelease(FileHandle file, const std::string& path);

// Locks one byte for this handle alone, without waiting. 70 when another handle holds it; 75, with
// the system's code, when the file system has no byte locks to give there. The writers' turns lock
// through the system seam (system_seam.h), so that tests can make it fail.
Error LockFileByte(FileHandle file, uint64_t offset);
void UnlockFileByte(FileHandle file, uint64_t offset);

// 0 when no other handle holds a lock on any byte of [start, start + length), 70 when one does;
// 75 as for LockFileByte.
Error LockFileRangeFree(FileHandle file, uint64_t start, uint64_t length);

// The second part of a turn (file_writer_lock.h): opens the object that stands for the writers of
// `path`, without taking it. Any error number: there is none to be had.
Error SecondTurnOpen(const std::string& path, FileHandle* second);
// Takes it without waiting, exclusively or shared (where the system tells the two apart). 70 when
// another holder has it; any other error number: it cannot be taken.
Error SecondTurnTake(FileHandle second, bool exclusive);
// Gives it back, if taken, and closes it.
void SecondTurnClose(FileHandle second);
// Who holds the second part, where the system can tell (on Linux, the processes that hold the
// folder's lock: "1234 (name)", separated by ", "); empty where it cannot (a mutex's holder is not
// told on Windows).
std::string SecondTurnHolder(FileHandle second);
