// The job as jobfact runs it, but with the step its first argument names (as the run log names a
// failed step) made to throw as it starts.
#include "dispatch/dispatch_run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  ConsoleSetup();
  return DispatchRun(argc > 1 ? argv[1] : "");
}
