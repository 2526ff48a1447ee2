/*
 * Maps how the packer ended to the run's exit status, and each status to its words in the suite's
 * language. RunStatusOf checks, in turn, whether the packer started, whether a signal ended it,
 * then its exit code.
 */
#include "dispatch/run_status.h"

#include "platform/environment.h"

namespace {

// The packer's exit codes that tell how the upload ended (tools/jobtar/jobtar.h).
constexpr uint32_t kPackerConnect = 6;
constexpr uint32_t kPackerTimeOut = 7;
constexpr uint32_t kPackerServerAnswer = 8;
constexpr uint32_t kPackerTransfer = 9;
constexpr uint32_t kPackerTls = 11;
constexpr uint32_t kPackerServerFailed = 12;
constexpr uint32_t kPackerLeftOut = 14;

}  // namespace

// The checks run in this order, so a packer ended by a signal counts as failed whatever its code.
// An exit code outside the listed ones, such as 10 or 13, falls to the default and gives
// kRunPackerFailed.
RunStatus RunStatusOf(const ProgramOutcome* outcome) {
  if (!outcome || !outcome->started) return kRunPackerNotStarted;
  if (outcome->signal != 0) return kRunPackerFailed;
  switch (outcome->exit_code) {
    case 0:
      return kRunDone;
    case kPackerConnect:
    case kPackerTimeOut:
    case kPackerTransfer:
    case kPackerTls:
      return kRunUploadNotDelivered;
    case kPackerServerAnswer:
      return kRunUploadRefused;
    case kPackerServerFailed:
      return kRunServerFailed;
    case kPackerLeftOut:
      return kRunLeftOut;
    default:
      return kRunPackerFailed;
  }
}

// kRunUploadRefused, like any value outside the enum, gets the default words.
std::string_view RunStatusWords(RunStatus status) {
  switch (status) {
    case kRunDone:
      return "fet";
    case kRunPackerNotStarted:
      return "el paquetador no s'ha iniciat";
    case kRunPackerFailed:
      return "el paquetador ha fallat";
    case kRunUploadNotDelivered:
      return "la tramesa no ha arribat al servidor";
    case kRunSettingsIncomplete:
      return "la configuració de la feina és incompleta";
    case kRunServerFailed:
      return "el servidor ha fallat";
    case kRunLeftOut:
      return "el paquetador ha deixat fora documents de la selecció";
    default:
      return "el servidor ha refusat la tramesa";
  }
}

// Only the exact text "1" asks for the status: "true" or "01" do not.
bool ExitStatusWanted() { return EnvironmentValue(kExitStatusVariable) == "1"; }
