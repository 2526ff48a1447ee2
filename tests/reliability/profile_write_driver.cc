// Drives the profile writer for the reliability tests, one process per writer, on Linux and on
// Windows:
//   profile_write_driver [stop=POINT] set FILE SECTION KEY VALUE    one ProfileWrite
//   profile_write_driver [stop=POINT] keys FILE SECTION PREFIX N    PREFIX1..PREFIXN, each set to
//                                                                   "v" + its name
//   profile_write_driver read FILE SECTION KEY                      prints ProfileRead's value
// With bound=MS first, a writer waits for its turn at most MS milliseconds without progress; "set"
// and "keys" then print each write's status ("KEY STATUS") and, at the end, each file written
// in the second part of its turn alone ("second FILE ERROR", the lock file's error) or without a
// turn ("turnless FILE ERROR").
// With stop=POINT (created, copying, flushed, replacing, replaced) the first write that reaches
// that point prints "stopped POINT" on a line of its own and waits there until its standard input
// ends, so that a test can kill it at exactly that point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  if (argc < 5) return 2;
  std::string mode = argv[1], file = argv[2], section = argv[3], key = argv[4];
  if (mode == "set" && argc == 6) {
    Error status = ProfileWriteStatus(file, section, key, argv[5]);
    if (tell) std::printf("%s %d\n", key.c_str(), status.number);
  } else if (mode == "keys" && argc == 6) {
    int count = std::atoi(argv[5]);
    for (int i = 1; i <= count; ++i) {
      std::string name = key + std::to_string(i);
      Error status = ProfileWriteStatus(file, section, name, "v" + name);
      if (tell) std::printf("%s %d\n", name.c_str(), status.number);
    }
  } else if (mode == "read") {
    std::string value = ProfileRead(file, section, key);
    std::fwrite(value.data(), 1, value.size(), stdout);
  } else {
    return 2;
  }
  if (tell)
    for (const TurnlessWrite& write : ProfileWriteTakeTurnless())
      std::printf("%s %s %d\n", write.second_turn ? "second" : "turnless", write.file.c_str(),
                  write.error.number);
  return 0;
}
