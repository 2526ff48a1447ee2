// The run's exit status for a caller that wants to know how the hand-over went (the scheduled
// service): asked for with JOBFACT_EXIT_STATUS=1. Without it the job ends with 0, whatever
// happened, as the suite's callers expect.
#pragma once

#include <string_view>

#include "platform/process.h"

constexpr char kExitStatusVariable[] = "JOBFACT_EXIT_STATUS";

enum RunStatus : int {
  kRunDone = 0,                 // the packer ended well: the selection was sent, or there was none
  kRunPackerNotStarted = 10,    // missing, not startable, or held back
  kRunPackerFailed = 11,        // it ended with another code or by a signal, before any sending
  kRunUploadNotDelivered = 12,  // the server could not be reached, or the transfer broke off
  kRunUploadRefused = 13,       // the server answered, and not with a 2xx
  kRunLeftOut = 14,             // listed documents refused by the packer; the rest sent
};

// The status of a run whose packer was started with this outcome, or held back (`outcome` null).
RunStatus RunStatusOf(const ProgramOutcome* outcome);

// What a status means, in the suite's language.
std::string_view RunStatusWords(RunStatus status);

// True when the environment asks for the run's status as its exit code.
bool ExitStatusWanted();
