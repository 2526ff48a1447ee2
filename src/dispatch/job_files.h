#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_writer_lock.h"
#include "platform/process.h"
#include "platform/work_file.h"

// The characters of random names: digits, the letters without W, then "#$-_~".
inline constexpr char kNameAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ#$-_~";

// `count` characters drawn from the first `alphabet_size` (1 to 40) characters of kNameAlphabet,
// the generator reseeded from the time of day first.
std::string RandomName(int16_t count, int16_t alphabet_size);

// Deletes the plain files matching `path` (a pattern; a folder's files when it ends in ":" or "\"),
// else empties and removes the folder it names; a link to a folder is never emptied. Returns the
// error, none on success.
Error RemovePath(const std::string& path);

// A job-file write that did not take effect.
struct FailedWrite {
  std::string file, section, key;
  Error error;
  FileWriterRoute route;         // how its turn was had, or what kept it
  bool refused_at_once = false;  // not tried: a turn of the file was waited for in vain before
};

// A job file written in the second part of its turns alone (its lock file could not serve), and
// why, once per file.
struct SecondTurnWrite {
  std::string file;
  Error lock_error;
};

// What this run meant the two job files to hold, written from nothing.
struct JobFileTexts {
  std::string packer_job, upload_job;
};

// Removes the earlier job files and writes the packer job and the upload job anew; the upload host
// is `server`, the data root's Nuro.ini [Enviament] Servidor (localhost when empty). Each write
// that did not take effect is added to `failed` when given; `texts`, when given, gets what the
// files are to hold; `second_only`, when given, the files written in the second part of their
// turns alone. Each file is written in one turn, its keys all taking effect or none.
void WriteJobFiles(const std::string& server, const std::string& packer_job,
                   const std::string& upload_job, const std::string& archive,
                   const std::string& list, const std::string& owner_tax_id,
                   std::vector<FailedWrite>* failed = nullptr, JobFileTexts* texts = nullptr,
                   std::vector<SecondTurnWrite>* second_only = nullptr);

// A work file that the packer is handed, and what this run knows of it.
struct WorkFile {
  std::string path;
  bool whole = false;    // this run wrote it whole
  FileIdentity written;  // the file it wrote, where it kept hold of it
  std::string content;   // else the lines it wrote, each ending in CR LF
};

// Why the packer is not started: a work file, or the folder that holds them.
struct PackerObstacle {
  std::string path;  // the work file (in the conversion code page), or the folder (UTF-8)
  bool not_whole = false;
  WorkFileFault fault = WorkFileFault::kNone;
  bool other_content = false;  // it lacks what this run wrote
  FolderFault folder = FolderFault::kNone;
  bool program = false;         // the packer program itself (`fault`), its path in UTF-8
  bool session_file = false;    // the Sessio.ini the packer takes its temporary folder from
                                // (`fault`, or `folder` on its way), its path in UTF-8
  std::string other_temporary;  // the packer would take this temporary folder instead
};

// Checks, just before the packer starts, the folder of the work files (all in one folder) and each
// work file: written whole by this run, still the very file it wrote (or holding the lines it
// wrote, in their order: an old job file it could not remove keeps its other keys), a regular file
// with a single name, the job user's, writable by nobody else. Returns what
// stands in the way; the packer may start when nothing does.
std::vector<PackerObstacle> CheckWorkFiles(const std::vector<WorkFile>& files);

// Where this run could not write the list file whole (`list_error`, 0 when it did), what stands at
// its name goes, so that the packer never packs a list this run did not write. True when the packer
// may be started: the list is whole, or nothing stands at its name.
bool ClearUnfinishedList(const std::string& list_path, Error list_error);

// The packer of the programs folder.
std::string PackerPath(const std::string& programs_folder);

// What stands in the way of starting the packer of the programs folder: the folder, judged as the
// job's own with every folder and link on the way, or the program, a regular file of root's or the
// job user's that nobody else may write. Empty when nothing does (a missing program's start fails
// and is told).
std::vector<PackerObstacle> CheckPacker(const std::string& programs_folder);

// What would make the packer, started in the current directory with the run's environment, read
// another temporary folder than the run's `temporary_folder`: its own rule (JOBTMP, else the
// current directory's Sessio.ini, else TERM) gives another, or it reads a Sessio.ini that others
// than root and the job's user could change before it does. Empty when nothing does.
std::vector<PackerObstacle> CheckPackerTemporaryFolder(const std::string& temporary_folder);

// Starts the packer of the programs folder and waits until it ends.
ProgramOutcome RunPacker(const std::string& programs_folder);
