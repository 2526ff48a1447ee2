#pragma once

// The whole job, from start to end. Returns the process exit code: 0, or with
// JOBFACT_EXIT_STATUS=1 how the hand-over went (run_status.h).
int DispatchRun();
