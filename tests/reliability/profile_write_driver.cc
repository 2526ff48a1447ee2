// Drives the profile writer for the reliability tests, one process per writer, on Linux and on
// Windows:
//   profile_write_driver [stop=POINT] set FILE SECTION KEY VALUE    one ProfileWrite
//   profile_write_driver [stop=POINT] keys FILE SECTION PREFIX N    PREFIX1..PREFIXN, each set to
//                                                                   "v" + its name
//   profile_write_driver read FILE SECTION KEY                      prints ProfileRead's value
//   profile_write_driver hold-second FILE                           takes the second part of
//                                                                   FILE's turns, prints "held",
//                                                                   keeps it until stdin ends
// With bound=MS first, a writer waits for its turn at most MS milliseconds without progress; "set"
// and "keys" then print each write's status ("KEY STATUS", followed for a write that had no turn
// by what kept it: "lock", "counter", "second" and its holder where the system tells it, or
// "earlier" for a write refused at once after a turn of that file was waited for in vain) and, at
// the end, once, where a write was made in the second part of its turn alone, "second FILE ERROR"
// (the lock file's error). The writes of one driver share one writer's memory.
// With stop=POINT (created, copying, flushed, replacing, replaced) the first write that reaches
// that point prints "stopped POINT" on a line of its own and waits there until its standard input
// ends, so that a test can kill it at exactly that point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/lock_file.h"
#include "platform/system_seam_for_tests.h"
#include "profile/profile_read.h"
#include "profile/profile_write.h"

namespace {

struct Point {
  const char* name;
  RewritePoint point;
};
constexpr Point kPoints[] = {
    {"created", RewritePoint::kTemporaryCreated}, {"copying", RewritePoint::kCopying},
    {"flushed", RewritePoint::kFlushed},          {"replacing", RewritePoint::kReplacing},
    {"replaced", RewritePoint::kReplaced},
};
const Point* g_stop = nullptr;
int64_t g_bound = 0;

int64_t Bound(int64_t) { return g_bound; }

std::string KeptBy(const ProfileWriteOutcome& outcome) {
  if (outcome.refused_at_once) return " earlier";
  switch (outcome.route.held) {
    case TurnPart::kLockFile:
      return " lock";
    case TurnPart::kCounter:
      return " counter";
    case TurnPart::kSecond:
      return outcome.route.holder.empty() ? " second" : " second " + outcome.route.holder;
    case TurnPart::kNone:
      break;
  }
  return "";
}

void StopThere(RewritePoint point) {
  if (!g_stop || point != g_stop->point) return;
  std::printf("stopped %s\n", g_stop->name);
  std::fflush(stdout);
  g_stop = nullptr;
  while (std::getchar() != EOF) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool tell = false;
  SystemSeam seam;
  if (argc > 1 && std::strncmp(argv[1], "bound=", 6) == 0) {
    g_bound = std::atoll(argv[1] + 6);
    if (g_bound > 0) seam.turn_bound = Bound;
    tell = true;
    --argc;
    ++argv;
  }
  if (argc > 1 && std::strncmp(argv[1], "stop=", 5) == 0) {
    for (const Point& p : kPoints)
      if (std::strcmp(argv[1] + 5, p.name) == 0) g_stop = &p;
    if (!g_stop) return 2;
    seam.rewrite_point = StopThere;
    --argc;
    ++argv;
  }
  ScopedSeam installed(seam);
  if (argc == 3 && std::strcmp(argv[1], "hold-second") == 0) {
    FileHandle second = kNoFile;
    if (SecondTurnOpen(argv[2], &second) != kErrNone || SecondTurnTake(second, true) != kErrNone)
      return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    SecondTurnClose(second);
    return 0;
  }
  if (argc < 5) return 2;
  std::string mode = argv[1], file = argv[2], section = argv[3], key = argv[4];
  ProfileWriter writer;
  Error second_only;  // the lock file's error of a write made in the second part alone
  bool any_second_only = false;
  auto write = [&](const std::string& name, const std::string& value) {
    ProfileWriteOutcome outcome = ProfileWriteWith(&writer, file, section, name, value);
    if (outcome.error == kErrNone && outcome.route.second_only && !any_second_only) {
      any_second_only = true;
      second_only = outcome.route.lock_error;
    }
    if (tell) std::printf("%s %d%s\n", name.c_str(), outcome.error.number, KeptBy(outcome).c_str());
  };
  if (mode == "set" && argc == 6) {
    write(key, argv[5]);
  } else if (mode == "keys" && argc == 6) {
    int count = std::atoi(argv[5]);
    for (int i = 1; i <= count; ++i) {
      std::string name = key + std::to_string(i);
      write(name, "v" + name);
      std::fflush(stdout);
    }
  } else if (mode == "read") {
    std::string value = ProfileRead(file, section, key);
    std::fwrite(value.data(), 1, value.size(), stdout);
  } else {
    return 2;
  }
  if (tell && any_second_only) std::printf("second %s %d\n", file.c_str(), second_only.number);
  return 0;
}
