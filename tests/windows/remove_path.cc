// Runs the job's RemovePath on the path given (in the ANSI code page) for the end-to-end tests:
// REMOVEPATH path. The exit code is the error number it returns.
#include "dispatch/job_files.h"

int main(int argc, char** argv) {
  if (argc != 2) return -1;
  return RemovePath(argv[1]).number;
}
