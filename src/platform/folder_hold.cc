#include "platform/folder_hold.h"

#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/lock_file.h"

namespace {

// Something other than a lock file of ours at the name is taken away this often at most.
constexpr int kClearAttempts = 8;

}  // namespace

std::string FolderHoldPath(const std::string& folder) {
  if (folder.empty()) return kFolderHoldName;  // the current directory, as for the job files
  bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  return folder + (separated ? "" : "\\") + kFolderHoldName;
}

Error FolderHoldTake(const std::string& folder, int64_t bound_milliseconds, FileHandle* held,
                     void (*waited)(void*), void* context) {
  *held = kNoFile;
  const std::string path = FolderHoldPath(folder);
  const int64_t until = SteadyMilliseconds() + bound_milliseconds;
  int clears = 0;
  bool told = false;
  for (;;) {
    FileHandle file = kNoFile;
    Error error = LockFileOpen(path, &file);
    if (error != kErrNone) {
      Error kept = error;
      // A link, a folder, a stranger's file: it goes as a name where the folder lets it.
      if ((error == kErrAccessDenied || error == kErrPathAccess) && ++clears <= kClearAttempts &&
          LockFileClear(path, &kept))
        continue;
      return kept;
    }
    error = LockFileByte(file, 0);
    if (error == kErrNone) {
      if (LockFileStillNamed(file, path)) {
        *held = file;
        return kErrNone;
      }
      UnlockFileByte(file, 0);  // let go by its last holder and removed meanwhile: anew
      FileClose(file);
      continue;
    }
    FileClose(file);
    if (error != kErrAccessDenied) return error;  // no byte locks to be had there
    if (SteadyMilliseconds() >= until) return kErrAccessDenied;
    if (!told && waited) waited(context);
    told = true;
    SleepMilliseconds(20);
  }
}

void FolderHoldRelease(const std::string& folder, FileHandle held) {
  if (held == kNoFile) return;
  UnlockFileByte(held, 0);
  LockFileRelease(held, FolderHoldPath(folder));
}
