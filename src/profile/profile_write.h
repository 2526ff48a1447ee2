#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"

// Sets `key` of `section` in the profile file `file` to `value`, adding the key or the section
// where missing. An empty value removes the key's lines, an empty key removes the section's header
// and key lines, an empty section removes every line that is not blank. Every other line is kept;
// every line ends with CR LF afterwards. Section, key and value end at their first CR or LF, so
// that a call never adds more than one line. The file is rewritten through a temporary copy in its
// folder that replaces it in one step; when the copy or the replace cannot be made, the file is
// left as it was. The writers of one file take turns (FileWriterLock), so that none loses the
// change of another; where no turn at all can be had, the write goes on without one. A writer that
// waits 60 seconds for its turn without the holder changing gives up and writes nothing (70);
// later writes of that file in the same process go without a turn at once. A refusal that
// waiting may mend (another program holds the file open) is retried with a fresh copy for about 2
// seconds; any other failure ends the call at once.
void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

// ProfileWrite, telling whether the write took effect: 0, or the error number of the step that
// kept it from taking effect (70 for a file held open by another program or read-only, or for a
// turn waited for in vain, 76 for a
// missing folder; 75 when the copy could not be read or written), with the system's own code
// behind it. A write that took effect is on the disk when the call returns, unless `sync` is
// FileSync::kNoFlush: for the work files of one run, read in that run and written anew by the next,
// whose loss in a crash costs nothing.
Error ProfileWriteStatus(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& value,
                         FileSync sync = FileSync::kFlush);

// A file written without its turn at the lock file, and why.
struct TurnlessWrite {
  std::string file;
  bool second_turn = false;  // written in the second part of the turn alone, not without a turn
  // What kept the lock file from serving (70 when a turn of that file was waited for in vain
  // earlier in the process).
  Error error;
  // Written without a turn: what kept the second part from serving, none when nothing was tried.
  Error second_error;
};
// The files written without their turn at the lock file since the last call, each once per
// process and way.
std::vector<TurnlessWrite> ProfileWriteTakeTurnless();
