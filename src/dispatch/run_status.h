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
  kRunPackerFailed = 11,        // it refused a setting, failed before any sending, or was killed
  kRunUploadNotDelivered = 12,  // the server could not be reached, or the transfer broke off
  kRunUploadRefused = 13,       // the server (or a proxy) refused it: 4xx, 3xx
  // Asked for the status only: the data root, its DOCUMENT folder or its Nuro.ini missing or
  // unreadable, or no NIF there. Nothing this run could send would be what the installation
  // sends, so the packer is not started.
  kRunSettingsIncomplete = 14,
  kRunServerFailed = 15,  // the server (or a proxy) failed: 5xx or 429 on every try
  kRunLeftOut = 16,       // listed documents refused by the packer; the rest sent
};

// The status of a run whose packer was started with this outcome, or held back (`outcome` null).
RunStatus RunStatusOf(const ProgramOutcome* outcome);

// What a status means, in the suite's language.
std::string_view RunStatusWords(RunStatus status);

// True when the environment asks for the run's status as its exit code.
bool ExitStatusWanted();
