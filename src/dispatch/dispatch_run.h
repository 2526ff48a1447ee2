#pragma once

#include <string_view>

// The whole job, from start to end. Returns the process exit code: 0, or with
// JOBFACT_EXIT_STATUS=1 how the hand-over went (run_status.h). A step that fails with an exception
// is noted in the run log, and the job goes on with the next one.
//
// For tests: the step named `throwing_step` (as the run log names a failed step) throws as it
// starts.
int DispatchRun(std::string_view throwing_step = {});
