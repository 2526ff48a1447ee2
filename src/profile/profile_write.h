#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_writer_lock.h"
#include "platform/files.h"
#include "platform/system_error.h"

// Sets `key` of `section` in the profile file `file` to `value`, adding the key or the section
// where missing. An empty value removes the key's lines, an empty key removes the section's header
// and key lines, an empty section removes every line that is not blank. Every other line is kept;
// every line ends with CR LF afterwards. Section, key and value end at their first CR or LF, so
// that a call never adds more than one line. The file is rewritten through a temporary copy in its
// folder that replaces it in one step; when the copy or the replace cannot be made, the file is
// left as it was. The writers of one file take turns (FileWriterLock), so that none loses the
// change of another, and no write goes without its turn: a writer that waits 60 seconds for its
// turn without the holder changing gives up and writes nothing (70), and so does a writer that
// cannot have a turn at all. A refusal that waiting may mend (another program holds the file open)
// is retried with a fresh copy for about 2 seconds; any other failure ends the call at once.
void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

// ProfileWrite, telling whether the write took effect: 0, or the error number of the step that
// kept it from taking effect (70 for a file held open by another program or read-only, or for a
// turn waited for in vain, 76 for a missing folder; 75 when the copy could not be read or written),
// with the system's own code behind it. A write that took effect is on the disk when the call
// returns, unless `sync` is FileSync::kNoFlush: for the work files of one run, read in that run and
// written anew by the next, whose loss in a crash costs nothing.
Error ProfileWriteStatus(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& value,
                         FileSync sync = FileSync::kFlush);

// What a caller's writes remember between them (a run's): the files whose turn was waited for in
// vain. Its later writes of such a file fail at once (70) and wait no more, so that a holder that
// keeps a turn costs the caller one bound per file.
struct ProfileWriter {
  std::vector<std::string> stalled;  // upper-cased
};

// What one write came to.
struct ProfileWriteOutcome {
  Error error;                   // as ProfileWriteStatus tells it
  FileWriterRoute route;         // how its turn was had, or what kept it
  bool refused_at_once = false;  // not tried: a turn of the file was waited for in vain before
};

// ProfileWriteStatus with the memory of `writer`.
ProfileWriteOutcome ProfileWriteWith(ProfileWriter* writer, const std::string& file,
                                     const std::string& section, const std::string& key,
                                     const std::string& value, FileSync sync = FileSync::kFlush);

// One change of a profile file, as ProfileWrite's section, key and value.
struct ProfileChange {
  std::string section, key, value;
};

// Makes `changes` to `file` in one turn and one replace, in their order: the file ends up with
// exactly the bytes that ProfileWriteWith for each change in turn would leave, and a reader sees
// the old file or the whole new one. All the changes take effect or none does; the outcome is the
// one write's.
ProfileWriteOutcome ProfileWriteKeys(ProfileWriter* writer, const std::string& file,
                                     const std::vector<ProfileChange>& changes,
                                     FileSync sync = FileSync::kFlush);
