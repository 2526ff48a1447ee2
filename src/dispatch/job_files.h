#pragma once

#include <cstdint>
#include <string>

// The characters of random names: digits, the letters without W, then "#$-_~".
inline constexpr char kNameAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ#$-_~";

// `count` characters drawn from the first `alphabet_size` (1 to 40) characters of kNameAlphabet,
// the generator reseeded from the time of day first.
std::string RandomName(int16_t count, int16_t alphabet_size);

// Deletes the plain files matching `path` (a pattern; a folder's files when it ends in ":" or "\"),
// else empties and removes the folder it names; a link to a folder is never emptied. Returns the
// error number, 0 on success.
int16_t RemovePath(const std::string& path);

// Removes the earlier job files and writes the packer job and the upload job anew.
void WriteJobFiles(const std::string& packer_job, const std::string& upload_job,
                   const std::string& archive, const std::string& list,
                   const std::string& owner_tax_id);

// Starts the packer of the programs folder and waits until it ends.
void RunPacker(const std::string& programs_folder);
