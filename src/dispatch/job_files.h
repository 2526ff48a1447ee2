#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

// The characters of random names: digits, the letters without W, then "#$-_~".
inline constexpr char kNameAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ#$-_~";

// `count` characters drawn from the first `alphabet_size` (1 to 40) characters of kNameAlphabet,
// the generator reseeded from the time of day first.
std::string RandomName(int16_t count, int16_t alphabet_size);

// Deletes the plain files matching `path` (a pattern; a folder's files when it ends in ":" or "\"),
// else empties and removes the folder it names; a link to a folder is never emptied. Returns the
// error number, 0 on success.
int16_t RemovePath(const std::string& path);

// A job-file write that did not take effect.
struct FailedWrite {
  std::string file, section, key;
  int16_t error = 0;
  int32_t system_error = 0;  // the system's own code behind it
};

// Removes the earlier job files and writes the packer job and the upload job anew; the upload host
// comes from Nuro.ini under `data_root`. Each write that did not take effect is added to `failed`
// when given.
void WriteJobFiles(const std::string& data_root, const std::string& packer_job,
                   const std::string& upload_job, const std::string& archive,
                   const std::string& list, const std::string& owner_tax_id,
                   std::vector<FailedWrite>* failed = nullptr);

// Where this run could not write the list file whole (`list_error`, 0 when it did), what stands at
// its name goes, so that the packer never packs a list this run did not write. True when the packer
// may be started: the list is whole, or nothing stands at its name.
bool ClearUnfinishedList(const std::string& list_path, int16_t list_error);

// The packer of the programs folder.
std::string PackerPath(const std::string& programs_folder);

// Starts the packer of the programs folder and waits until it ends.
ProgramOutcome RunPacker(const std::string& programs_folder);
