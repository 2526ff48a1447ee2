#pragma once

// The whole job, from start to end. Returns the process exit code, always 0.
int DispatchRun();
