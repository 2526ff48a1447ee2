// Writers' turns, the same on every system: a ticket lock made of byte-range locks on a lock file
// beside the file. The locks lie far beyond the lock file's data, where nobody reads or writes:
//   byte kBase           a short mutex over the ticket counter,
//   byte kBase + 1 + t   held by the writer with ticket t while it waits and while it works.
// The lock file holds the next ticket at offset 0 and the ticket being served at offset 8. A writer
// has its turn once no byte of an earlier ticket is locked; the locks of a writer that died go with
// its process, so a dead writer's ticket counts as served. The lock file itself and the byte locks
// come from the back end (lock_file.h).
#include "platform/file_writer_lock.h"

#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"

namespace {

constexpr uint64_t kBase = uint64_t{1} << 62;
constexpr int64_t kLastTicket = static_cast<int64_t>(kBase) - 3;
constexpr int64_t kNextTicket = 0;
constexpr int64_t kServing = 8;
// A lock file that is not one of ours is taken away and opened anew this often at most.
constexpr int kOpenAttempts = 100;
// A writer whose lock file was taken away while it waited queues again this often at most: a
// stranger who keeps removing it cannot keep the writer waiting for ever.
constexpr int kRequeues = 8;

FileWriterLockProbe g_probe = nullptr;

// The turns held by this process: the lock file's name and the ticket, by handle.
struct HeldTurn {
  std::string lock_path;
  int64_t ticket = 0;
};
std::mutex g_held_mutex;
std::map<FileHandle, HeldTurn> g_held;

// False when the number is cut short; a missing number (past the end) reads as 0.
bool ReadNumber(FileHandle file, int64_t offset, int64_t* value) {
  *value = 0;
  int64_t got = 0;
  return FileSeek(file, offset) == kErrNone &&
         FileRead(file, reinterpret_cast<char*>(value), sizeof *value, &got) == kErrNone &&
         (got == 0 || got == sizeof *value);
}

int16_t WriteNumber(FileHandle file, int64_t offset, int64_t value) {
  int16_t error = FileSeek(file, offset);
  if (error != kErrNone) return error;
  return FileWrite(file, reinterpret_cast<const char*>(&value), sizeof value);
}

// The next ticket, when the counter makes sense: both numbers whole, no ticket below 0 or beyond
// the lock bytes, and the one being served not past it.
bool NextTicket(FileHandle file, int64_t* next) {
  int64_t serving = 0;
  return ReadNumber(file, kNextTicket, next) && ReadNumber(file, kServing, &serving) &&
         *next >= 0 && *next <= kLastTicket && serving >= 0 && serving <= *next;
}

// 70 (held by another writer) as 75: no turn to be had, as where the file system has no byte locks.
int16_t NoTurn(int16_t error) { return error == kErrAccessDenied ? PathAccessError() : error; }

// Draws a ticket under the mutex and locks its byte. The mutex is waited for at most `bound`
// milliseconds (70 after that): its holders keep it only to count. Where the file system has no
// byte locks, 75 at once.
int16_t DrawTicket(FileHandle file, int64_t bound, int64_t* ticket) {
  const int64_t until = SteadyMilliseconds() + bound;
  int16_t error = kErrNone;
  while ((error = LockFileByte(file, kBase)) != kErrNone) {
    if (error != kErrAccessDenied) return error;
    if (SteadyMilliseconds() >= until) return kErrAccessDenied;
    SleepMilliseconds(1);
  }
  if (!NextTicket(file, ticket)) {
    // A counter that makes no sense starts again at 0, unless a writer holds a ticket drawn from
    // it: then no order can be told, and no turn is had.
    *ticket = 0;
    error = NoTurn(LockFileRangeFree(file, kBase + 1, kBase - 2));
    if (error == kErrNone) error = WriteNumber(file, kServing, 0);
  }
  if (error == kErrNone) error = WriteNumber(file, kNextTicket, *ticket + 1);
  if (error == kErrNone) error = NoTurn(LockFileByte(file, kBase + 1 + *ticket));
  UnlockFileByte(file, kBase);
  return error;
}

// Ends a wait or a turn: the ticket's lock is given back before the handle closes, so the next
// writer does not wait for the system to release it.
void Leave(FileHandle file, const std::string& lock_path, int64_t ticket) {
  UnlockFileByte(file, kBase + 1 + static_cast<uint64_t>(ticket));
  LockFileRelease(file, lock_path);
}

}  // namespace

int16_t FileWriterLock(const std::string& path, int64_t stall_milliseconds, FileHandle* turn) {
  *turn = kNoFile;
  const std::string lock_path = path + ".lck";
  int attempts = 0, requeues = 0;
  for (;;) {
    FileHandle file = kNoFile;
    int16_t error = LockFileOpen(lock_path, &file);
    if (error != kErrNone) {
      // Something other than a lock file of ours stands there: it goes where the folder lets it.
      // Where it cannot, there is no turn to be had; 70 is kept for a turn that was waited for.
      bool retry = (error == kErrAccessDenied || error == kErrPathAccess) &&
                   ++attempts < kOpenAttempts && LockFileClear(lock_path);
      if (!retry) return error == kErrAccessDenied ? kErrPathAccess : error;
      if (attempts > 1) SleepMilliseconds(1);
      continue;
    }
    int64_t ticket = 0;
    error = DrawTicket(file, stall_milliseconds, &ticket);
    if (error != kErrNone) {
      LockFileRelease(file, lock_path);  // a lock file that could not even count is not left
      return error;
    }

    int64_t serving = 0, seen = 0;
    ReadNumber(file, kServing, &serving);
    int64_t progress = SteadyMilliseconds();
    while ((error = LockFileRangeFree(file, kBase + 1, static_cast<uint64_t>(ticket))) !=
           kErrNone) {
      if (error != kErrAccessDenied) {
        Leave(file, lock_path, ticket);
        return error;  // the byte locks failed outright: the write goes on without a turn
      }
      int64_t now = SteadyMilliseconds();
      if (ReadNumber(file, kServing, &seen) && seen != serving) {
        serving = seen;
        progress = now;
      } else if (now - progress >= stall_milliseconds) {
        Leave(file, lock_path, ticket);
        return kErrAccessDenied;
      }
      SleepMilliseconds(1);
    }
    if (g_probe) g_probe(lock_path);
    if (LockFileStillNamed(file, lock_path)) {
      WriteNumber(file, kServing, ticket);
      std::lock_guard<std::mutex> hold(g_held_mutex);
      g_held[file] = {lock_path, ticket};
      *turn = file;
      return kErrNone;
    }
    // The lock file was removed by the writer before: queue at the one now there, unless that
    // has happened too often already; then the write goes on without a turn.
    UnlockFileByte(file, kBase + 1 + static_cast<uint64_t>(ticket));
    FileClose(file);
    if (++requeues > kRequeues) return PathAccessError();
  }
}

FileWriterLockProbe SetFileWriterLockProbe(FileWriterLockProbe probe) {
  FileWriterLockProbe previous = g_probe;
  g_probe = probe;
  return previous;
}

void FileWriterUnlock(FileHandle turn) {
  if (turn == kNoFile) return;
  HeldTurn held;
  {
    std::lock_guard<std::mutex> hold(g_held_mutex);
    auto found = g_held.find(turn);
    if (found == g_held.end()) {
      FileClose(turn);
      return;
    }
    held = std::move(found->second);
    g_held.erase(found);
  }
  Leave(turn, held.lock_path, held.ticket);
}
