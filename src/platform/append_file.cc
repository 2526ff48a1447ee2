#include "platform/append_file.h"

#include <new>
#include <string>

#include "platform/append_steps.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kTurnMilliseconds = 2000;  // tried every millisecond: a turn lasts one write

// False when another writer keeps its turn past the bound. A file system without byte locks gives
// no turns; the write goes on without one.
bool TakeTurn(const AppendTarget& target) {
  const int64_t until = SteadyMilliseconds() + kTurnMilliseconds;
  for (;;) {
    if (AppendTakeTurn(target) != AppendTurn::kHeld) return true;
    if (SteadyMilliseconds() >= until) return false;
    SleepMilliseconds(1);
  }
}

// Writers take turns, each for one write, so that a writer checks the room, writes and, after a
// short write, takes its bytes back with no other writer's bytes after them.
bool AppendInTurn(const AppendTarget& target, std::string_view bytes) {
  uint64_t end = 0;
  if (!TakeTurn(target) || !AppendSize(target, &end)) return false;
  // A file that ends inside a line (another program's, cut off) gets its line end first, so that
  // the bytes start a line of their own.
  std::string joined;
  char last = '\n';
  if (end > 0 && AppendReadByte(target, end - 1, &last) && last != '\n') {
    joined.reserve(bytes.size() + kSystemLineEnd.size());
    joined.append(kSystemLineEnd).append(bytes);
    bytes = joined;
  }
  if (!AppendFits(target, end, bytes.size())) return false;
  uint64_t written = 0;
  if (AppendWrite(target, bytes, &written)) return true;
  if (written > 0) AppendTakeBack(target, end, written);
  return false;
}

}  // namespace

bool AppendToFile(const SystemName& path, std::string_view bytes) {
  if (path.empty()) return false;
  AppendTarget target;
  if (!AppendOpen(path, &target)) return false;
  bool ok = bytes.empty();
  try {
    ok = ok || AppendInTurn(target, bytes);
  } catch (const std::bad_alloc&) {  // no room for the line end: nothing written
  }
  AppendClose(&target);
  return ok;
}
