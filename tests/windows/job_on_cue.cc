// The job as JOBFACT.EXE runs it, but stopped where its profile writer has just created the
// temporary copy of its Nth attempt: JOBCUE MARKER N. There it creates the file MARKER and waits
// until a test deletes it (a minute at most), so that the test acts between two attempts of the
// writer at a point of the code rather than at a time.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dispatch/dispatch_run.h"
#include "platform/console.h"
#include "platform/system_seam_for_tests.h"

namespace {

std::string g_marker;
int g_cue = 0;
int g_created = 0;

void StopOnCue(RewritePoint point) {
  if (point != RewritePoint::kTemporaryCreated || ++g_created != g_cue) return;
  std::ofstream(g_marker).close();
  for (int waited = 0; std::filesystem::exists(g_marker) && waited < 6000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_marker = argv[1];
  g_cue = std::atoi(argv[2]);
  ConsoleSetup();
  SystemSeam seam;
  seam.rewrite_point = StopOnCue;
  ScopedSeam installed(seam);
  return DispatchRun("");
}
