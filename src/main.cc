#include "dispatch/dispatch_run.h"
#include "platform/console.h"

int main() {
  // The command line is ignored.
  ConsoleSetup();
  return DispatchRun();
}
