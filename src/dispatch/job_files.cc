#include "dispatch/job_files.h"

#include <algorithm>
#include <vector>

#include "common/fixed_text.h"
#include "common/random.h"
#include "dispatch/job_file_names.h"
#include "platform/environment.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "profile/profile_write.h"
#include "session/session_settings.h"

namespace {

constexpr uint32_t kPassedOver = kAttrHidden | kAttrSystem | kAttrVolume | kAttrFolder;

// Deletes every plain file matching the pattern; 53 when nothing matches at all.
Error DeleteMatching(const std::string& pattern) {
  std::vector<FoundEntry> entries;
  Error error = FindFiles(pattern, &entries);
  if (error != kErrNone) return error;
  size_t cut = pattern.find_last_of(":\\/");
  std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  for (const FoundEntry& entry : entries) {
    if (entry.attributes & kPassedOver) continue;
    error = FileDelete(folder + entry.name);
    if (error != kErrNone) return error;
  }
  return kErrNone;
}

bool NamesLink(const std::string& path) {
  std::vector<FoundEntry> entries;
  (void)FindFiles(path, &entries);  // nothing found, whatever the reason, names no link
  return std::any_of(entries.begin(), entries.end(),
                     [](const FoundEntry& entry) { return entry.attributes & kAttrLink; });
}

// True when each CR LF line of `lines` is a line of `content`, in the same order.
bool HoldsLines(std::string_view content, std::string_view lines) {
  size_t at = 0;
  while (!lines.empty()) {
    size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end == std::string_view::npos ? lines.size() : end + 2);
    lines.remove_prefix(line.size());
    for (;;) {
      if (at >= content.size()) return false;
      size_t next = content.find("\r\n", at);
      next = next == std::string_view::npos ? content.size() : next + 2;
      bool same = content.substr(at, next - at) == line;
      at = next;
      if (same) break;
    }
  }
  return true;
}

}  // namespace

std::string RandomName(int16_t count, int16_t alphabet_size) {
  RandomReseedNow();
  int size = std::clamp<int>(alphabet_size, 1, 40);
  std::string name;
  for (int i = 0; i < count; ++i) {
    int index = std::min(static_cast<int>(RandomDraw() * size), size - 1);
    name += kNameAlphabet[index];
  }
  return name;
}

Error RemovePath(const std::string& path) {
  // An empty path names no folder: its "\*.*" would be every file of the root folder.
  if (path.empty()) return kErrPathNotFound;
  bool names_folder = path.back() == ':' || path.back() == '\\';
  if (DeleteMatching(names_folder ? path + "*.*" : path) == kErrNone) return kErrNone;
  // A link to a folder is no folder to empty: what it points to is left as it is. Names match in
  // any letter case, so a link in any of them counts.
  if (!NamesLink(path)) {
    Error error = DeleteMatching(path + "\\*.*");
    if (error != kErrNone && error != kErrFileNotFound) return error;
  }
  return FolderRemove(path);
}

void WriteJobFiles(const std::string& server, const std::string& packer_job,
                   const std::string& upload_job, const std::string& archive,
                   const std::string& list, const std::string& owner_tax_id,
                   std::vector<FailedWrite>* failed, JobFileTexts* texts,
                   std::vector<SecondTurnWrite>* second_only) {
  // Whatever stays of the old files is overwritten below, and a write that fails is told. Only
  // files and links of their names go: a folder found there (or a link that turns into one
  // meanwhile) is never emptied.
  (void)DeleteMatching(packer_job);
  (void)DeleteMatching(upload_job);
  // Each file is written from nothing, its sections one after the other: a section's header comes
  // before its first key, and an empty value writes no line. Like the listing and the list, the job
  // files are this run's hand-over to the packer, read in this run and written anew by the next:
  // none waits for the disk. Each file is written in one turn and one replace, with exactly the
  // bytes that a write of each key in turn would give it.
  std::string last_section;
  ProfileWriter writer;  // the run's memory of the turns waited for in vain
  std::vector<ProfileChange> changes;
  auto write = [&](const std::string& file, const char* section, const char* key,
                   const std::string& value) {
    if (texts && !value.empty()) {
      // The calls below pass the job paths themselves.
      std::string& text = &file == &packer_job ? texts->packer_job : texts->upload_job;
      if (text.empty() || last_section != section) text.append("[").append(section).append("]\r\n");
      last_section = section;
      text.append(key).append("=").append(value).append("\r\n");
    }
    changes.push_back({section, key, value});
  };
  auto write_file = [&](const std::string& file) {
    ProfileWriteOutcome outcome = ProfileWriteKeys(&writer, file, changes, FileSync::kNoFlush);
    if (outcome.error != kErrNone && failed)
      for (const ProfileChange& change : changes)
        failed->push_back({file, change.section, change.key, outcome.error, outcome.route,
                           outcome.refused_at_once});
    if (outcome.error == kErrNone && outcome.route.second_only && second_only)
      second_only->push_back({file, outcome.route.lock_error});
    changes.clear();
  };
  write(packer_job, kPackerJobSection, kArchiveKey, archive);
  write(packer_job, kPackerJobSection, kFileListKey, list);
  write(packer_job, kPackerJobSection, kChainKey, "");
  write(packer_job, kPackerJobSection, kSendKey, kSendByHttp);
  write_file(packer_job);
  write(upload_job, kUploadSection, kSiteKey, server.empty() ? "localhost" : server);
  write(upload_job, kUploadSection, kPortKey, "80");
  write(upload_job, kUploadSection, kPageKey, "/proves/factsrv.php");
  write(upload_job, kUploadSection, kMethodKey, "POST");
  write(upload_job, kUploadSection, kShowKey, "1");
  write(upload_job, kFormFieldsSection, "1",
        "NIF=" + std::string(TrimTrailingBlanks(owner_tax_id)));
  write(upload_job, kFormFilesSection, "1", archive);
  write_file(upload_job);
}

bool ClearUnfinishedList(const std::string& list_path, Error list_error) {
  if (list_error == kErrNone) return true;
  (void)FileDelete(list_path);  // what counts is whether anything still stands there
  return !PathExists(list_path);
}

std::vector<PackerObstacle> CheckWorkFiles(const std::vector<WorkFile>& files) {
  std::vector<PackerObstacle> obstacles;
  if (files.empty()) return obstacles;
  PackerObstacle folder;
  folder.folder = WorkFolderCheck(files.front().path, &folder.path);
  if (folder.folder != FolderFault::kNone) obstacles.push_back(folder);
  for (const WorkFile& work : files) {
    PackerObstacle obstacle;
    obstacle.path = work.path;
    obstacle.not_whole = !work.whole;
    if (work.whole) {
      OwnedFile file;
      FileIdentity found;
      obstacle.fault = WorkFileOpen(work.path, file.put(), &found);
      if (obstacle.fault == WorkFileFault::kNone && work.written.known) {
        if (!SameFile(found, work.written)) obstacle.fault = WorkFileFault::kNotThisRun;
      } else if (obstacle.fault == WorkFileFault::kNone) {
        std::string content;
        obstacle.other_content =
            FileReadAll(file.get(), &content) != kErrNone || !HoldsLines(content, work.content);
      }
    }
    if (obstacle.not_whole || obstacle.fault != WorkFileFault::kNone || obstacle.other_content)
      obstacles.push_back(obstacle);
  }
  return obstacles;
}

ProgramOutcome RunPacker(const std::string& programs_folder) {
  return RunProgram(PackerPath(programs_folder));
}

std::string PackerPath(const std::string& programs_folder) {
  return programs_folder + "JOBTAR.EXE";
}

std::vector<PackerObstacle> CheckPackerTemporaryFolder(const std::string& temporary_folder) {
  PackerObstacle obstacle;
  std::string packers = SessionTemporaryFolder();
  if (packers != temporary_folder) {
    obstacle.other_temporary = packers;
    return {obstacle};
  }
  if (!EnvironmentValue("JOBTMP").empty()) return {};
  // Read from a file: nobody else may change it, or the folder it is in, until the packer has.
  ProgramFault found = ProgramCheck("", "Sessio.ini");
  if (found.folder == FolderFault::kNone &&
      (found.file == WorkFileFault::kNone || found.file == WorkFileFault::kMissing))
    return {};
  obstacle.path = found.at;
  obstacle.folder = found.folder;
  obstacle.fault = found.file;
  obstacle.session_file = true;
  return {obstacle};
}

std::vector<PackerObstacle> CheckPacker(const std::string& programs_folder) {
  ProgramFault found = ProgramCheck(programs_folder, "JOBTAR.EXE");
  // A program that is not there is tried all the same, and its start fails and is told.
  if (found.folder == FolderFault::kNone &&
      (found.file == WorkFileFault::kNone || found.file == WorkFileFault::kMissing))
    return {};
  PackerObstacle obstacle;
  obstacle.path = found.at;
  obstacle.folder = found.folder;
  obstacle.fault = found.file;
  obstacle.program = found.folder == FolderFault::kNone;
  return {obstacle};
}
