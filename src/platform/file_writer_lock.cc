// Writers' turns, the same on every system: a ticket lock made of byte-range locks on a lock file
// beside the file, and the second part of the turn beside it (file_writer_lock.h). The byte locks
// lie far beyond the lock file's data, where nobody reads or writes:
//   byte kBase           a short mutex over the ticket counter,
//   byte kBase + 1 + t   held by the writer with ticket t while it waits and while it works.
// The lock file holds the next ticket at offset 0 and the ticket being served at offset 8. A writer
// has its turn once no byte of an earlier ticket is locked; the locks of a writer that died go with
// its process, so a dead writer's ticket counts as served. The lock file, its byte locks and the
// second part come from the back end (lock_file.h).
#include "platform/file_writer_lock.h"

#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/lock_file.h"
#include "platform/system_error.h"
#include "platform/system_seam.h"

namespace {

constexpr uint64_t kBase = uint64_t{1} << 62;
constexpr int64_t kLastTicket = static_cast<int64_t>(kBase) - 3;
constexpr int64_t kNextTicket = 0;
constexpr int64_t kServing = 8;
// A lock file that is not one of ours is taken away and opened anew this often at most; after that
// the lock file cannot serve, and the second part serves alone.
constexpr int kOpenAttempts = 8;
// A writer whose lock file was taken away while it waited queues again this often at most: a
// stranger who keeps removing it cannot keep the writer waiting for ever.
constexpr int kRequeues = 8;

// The turns held by this process, by handle: the lock file (kNoFile when the turn was had without
// it), its name and the ticket, and the second part (kNoFile when there was none to be had).
struct HeldTurn {
  FileHandle file = kNoFile;
  std::string lock_path;
  int64_t ticket = 0;
  FileHandle second = kNoFile;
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

Error WriteNumber(FileHandle file, int64_t offset, int64_t value) {
  Error error = FileSeek(file, offset);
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
Error NoTurn(Error error) { return error == kErrAccessDenied ? PathAccessError() : error; }

// Draws a ticket under the mutex and locks its byte. The mutex is waited for at most `bound`
// milliseconds (70 after that): its holders keep it only to count. Where the file system has no
// byte locks, 75 at once.
Error DrawTicket(FileHandle file, int64_t bound, int64_t* ticket) {
  const int64_t until = SteadyMilliseconds() + bound;
  Error error;
  while ((error = Seam().lock_file_byte(file, kBase)) != kErrNone) {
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
  if (error == kErrNone) error = NoTurn(Seam().lock_file_byte(file, kBase + 1 + *ticket));
  UnlockFileByte(file, kBase);
  return error;
}

// Ends a wait or a turn: the ticket's lock is given back before the handle closes, so the next
// writer does not wait for the system to release it.
void Leave(FileHandle file, const std::string& lock_path, int64_t ticket) {
  UnlockFileByte(file, kBase + 1 + static_cast<uint64_t>(ticket));
  LockFileRelease(file, lock_path);
}

// Waits for a turn at the lock file `lock_path`: 0 with the lock file open as `*file` and its
// ticket, 70 after a stall (`*held` tells what was kept), any other error number where the lock
// file cannot serve.
Error TicketTurn(const std::string& lock_path, int64_t stall_milliseconds, FileHandle* file_out,
                 int64_t* ticket_out, TurnPart* held) {
  int attempts = 0, requeues = 0;
  for (;;) {
    FileHandle file = kNoFile;
    Error error = LockFileOpen(lock_path, &file);
    if (error != kErrNone) {
      // Something other than a lock file of ours stands there: it goes where the folder lets it.
      // Where it cannot, the lock file cannot serve; 70 is kept for a turn that was waited for.
      Error kept = error;
      bool retry = (error == kErrAccessDenied || error == kErrPathAccess) &&
                   ++attempts < kOpenAttempts && LockFileClear(lock_path, &kept);
      if (!retry) return kept == kErrAccessDenied ? PathAccessError(kept.system) : kept;
      if (attempts > 1) SleepMilliseconds(1);
      continue;
    }
    int64_t ticket = 0;
    error = DrawTicket(file, stall_milliseconds, &ticket);
    if (error != kErrNone) {
      LockFileRelease(file, lock_path);  // a lock file that could not even count is not left
      if (error == kErrAccessDenied) *held = TurnPart::kCounter;
      return error;
    }

    int64_t serving = 0, seen = 0;
    ReadNumber(file, kServing, &serving);
    int64_t progress = SteadyMilliseconds();
    while ((error = LockFileRangeFree(file, kBase + 1, static_cast<uint64_t>(ticket))) !=
           kErrNone) {
      if (error != kErrAccessDenied) {
        Leave(file, lock_path, ticket);
        return error;  // the byte locks failed outright
      }
      int64_t now = SteadyMilliseconds();
      if (ReadNumber(file, kServing, &seen) && seen != serving) {
        serving = seen;
        progress = now;
      } else if (now - progress >= stall_milliseconds) {
        Leave(file, lock_path, ticket);
        *held = TurnPart::kLockFile;
        return kErrAccessDenied;
      }
      SleepMilliseconds(1);
    }
    Seam().turn_waited(lock_path);
    if (LockFileStillNamed(file, lock_path)) {
      (void)WriteNumber(file, kServing, ticket);  // the serving number only shows progress
      *file_out = file;
      *ticket_out = ticket;
      return kErrNone;
    }
    // The lock file was removed by the writer before: queue at the one now there, unless that
    // has happened too often already.
    UnlockFileByte(file, kBase + 1 + static_cast<uint64_t>(ticket));
    FileClose(file);
    if (++requeues > kRequeues) return PathAccessError();
  }
}

// Takes the second part, waiting for it at most `bound` milliseconds (70 after that): its holders
// keep it only while they write.
Error TakeSecond(FileHandle second, bool exclusive, int64_t bound) {
  const int64_t until = SteadyMilliseconds() + bound;
  Error error;
  while ((error = SecondTurnTake(second, exclusive)) == kErrAccessDenied) {
    if (SteadyMilliseconds() >= until) return kErrAccessDenied;
    SleepMilliseconds(1);
  }
  return error;
}

FileHandle Hold(const HeldTurn& held) {
  FileHandle key = held.file != kNoFile ? held.file : held.second;
  std::lock_guard<std::mutex> hold(g_held_mutex);
  g_held[key] = held;
  return key;
}

}  // namespace

Error FileWriterLock(const std::string& path, int64_t stall_milliseconds, FileHandle* turn,
                     FileWriterRoute* route) {
  *turn = kNoFile;
  FileWriterRoute unasked;
  if (!route) route = &unasked;
  *route = FileWriterRoute();
  HeldTurn held;
  held.lock_path = path + ".lck";
  Error error = SecondTurnOpen(path, &held.second);
  if (error != kErrNone) route->second_error = error;

  error = TicketTurn(held.lock_path, stall_milliseconds, &held.file, &held.ticket, &route->held);
  if (error != kErrNone) route->lock_error = error;
  // Waited for in vain, a missing folder, or neither part to be had: no turn.
  if (error == kErrAccessDenied || error == kErrPathNotFound || held.second == kNoFile) {
    if (held.file != kNoFile) Leave(held.file, held.lock_path, held.ticket);
    SecondTurnClose(held.second);
    return error != kErrNone ? error : route->second_error;
  }
  // Shared behind a turn at the lock file: writers of other files that share the second part do
  // not wait for this one. Exclusive where the lock file could not serve.
  const bool second_only = error != kErrNone;
  Error second = TakeSecond(held.second, second_only, stall_milliseconds);
  if (second != kErrNone) {
    route->second_error = second;
    if (second == kErrAccessDenied) {
      route->held = TurnPart::kSecond;
      route->holder = SecondTurnHolder(held.second);
    }
    SecondTurnClose(held.second);
    if (held.file != kNoFile) Leave(held.file, held.lock_path, held.ticket);
    return second == kErrAccessDenied || !second_only ? second : error;
  }
  route->second_only = second_only;
  *turn = Hold(held);
  return kErrNone;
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
  SecondTurnClose(held.second);
  if (held.file != kNoFile) Leave(held.file, held.lock_path, held.ticket);
}
