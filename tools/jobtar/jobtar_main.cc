// JOBTAR.EXE: takes no arguments; finds its job in the temporary folder of the session.
#include <curl/curl.h>

#include <clocale>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "dispatch/job_file_names.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/random_bytes.h"
#include "profile/profile_read.h"
#include "session/session_settings.h"
#include "tools/jobtar/jobtar.h"

namespace {

constexpr size_t kKeyRandomBytes = 16;  // 128 bits

int Run() {
  LoadSession();  // the temporary folder and the OEM code page, as the job has them
  const std::string packer_job = g_session.JobTmp + kPackerJobName;
  const std::string upload_job = g_session.JobTmp + kUploadJobName;

  if (!PathExists(packer_job)) {
    FailureLine("No es troba el fitxer de treball " + packer_job + ".");
    return kExitPackerJob;
  }
  const std::string archive = ProfileRead(packer_job, kPackerJobSection, kArchiveKey);
  const std::string file_list = ProfileRead(packer_job, kPackerJobSection, kFileListKey);
  const std::string send(TrimBlanks(ProfileRead(packer_job, kPackerJobSection, kSendKey)));
  if (archive.empty() || file_list.empty()) {
    FailureLine("Al fitxer " + packer_job + " li falta " +
                (archive.empty() ? kArchiveKey : kFileListKey) + ".");
    return kExitPackerJob;
  }
  const bool http = FoldedEqual(send, kSendByHttp);
  if (!http && !send.empty()) {
    FailureLine("Forma d'enviament desconeguda: " + send + ".");
    return kExitPackerJob;
  }

  // The upload job is checked before any work, so that a refused job packs and sends nothing.
  UploadJob job;
  if (http) {
    int status = ReadUploadJob(upload_job, &job);
    if (status == kExitOk) status = ReadTlsSettings(&job);
    if (status != kExitOk) return status;
    // Drawn once, so that every try of this upload carries it and no other upload does: the
    // archive's name comes back on another day, and from another sender.
    const std::string random = RandomHex(kKeyRandomBytes);
    if (random.empty()) {
      FailureLine("No s'ha pogut obtenir una clau aleat\x95ria del sistema; no s'ha enviat res.");
      return kExitTransfer;
    }
    job.key = IdempotencyKey(archive, random);
  }

  int packed = 0, left_out = 0;
  int status = PackFiles(archive, file_list, job.show, &packed, &left_out);
  if (status != kExitOk) return status;
  if (packed == 0) {
    ConsolePrintLine(http ? "No hi ha cap fitxer per enviar."
                          : "No hi ha cap fitxer per empaquetar.");
  } else if (http) {
    status = Upload(job);
  }
  // What was sent went well, but not all that was listed: the caller must know.
  return status == kExitOk && left_out > 0 ? kExitLeftOut : status;
}

}  // namespace

int main() {
  ConsoleSetup();
  // Member names are UTF-8: libarchive converts them through the locale's character set.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = Run();
  curl_global_cleanup();
  ConsoleFlush();
  return status;
}
