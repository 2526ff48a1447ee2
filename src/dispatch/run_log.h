// The run log: when JOBFACT_LOG names a file, each run appends a record of what it did there, in
// UTF-8, one fact per line. When the job runs as a service whose standard error is the journal,
// the same record goes to the journal too, each line with its priority. A log that cannot be
// written is passed over; only a log whose folder is missing is told of on the console, once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/job_files.h"
#include "dispatch/location_names.h"
#include "dispatch/select_invoices.h"
#include "platform/process.h"
#include "platform/system_path.h"

struct RunLog {
  bool on = false;       // a record is kept: to the file, the journal or both
  bool file = false;     // JOBFACT_LOG names a file
  SystemName file_name;  // that file's full name, taken once at the start
  bool journal = false;  // standard error is the journal
  int64_t started = 0;   // steady milliseconds at the start
  std::string id;  // the run's id, "[<process id>-<16 random hex digits> <start time>]", at the
                   // start of each line
  std::string pending;        // lines not yet appended
  bool told_missing = false;  // the console said that the log's folder is missing
  bool event_log = false;     // JOBFACT_EVENT_LOG=1: a failed run writes an event log entry
  std::string failures;       // the record's error lines, for that entry
};

// Starts a record when JOBFACT_LOG is set or standard error is the journal: its first line, the
// version. Every line of the record starts with the run's id, so that the lines of runs that share
// one log can be told apart. A relative JOBFACT_LOG names a file in the current directory as it is
// here, whatever directory the job goes to later.
void RunLogStart(RunLog* log);

// The settings in force; the cut-off as YYYY-MM-DD (empty when there is none).
void RunLogSettings(RunLog* log, const std::string& data_root, const std::string& temporary_folder,
                    const std::string& programs_folder, const std::string& cut_off);

// A file or folder the run needs that is not there: the data root's Nuro.ini or DOCUMENT, or,
// named by `what`, the temporary folder.
void RunLogMissing(RunLog* log, const std::string& path, std::string_view what = {});

// A profile file of the session that is there but could not be read (a folder, a file nobody may
// read, one held by another program), and why, with the system's code.
void RunLogUnreadable(RunLog* log, const std::string& path, Error error);

// The data root's Nuro.ini names no owner's tax identifier: the upload would go out without it.
void RunLogNoTaxId(RunLog* log, const std::string& path);

// With the exit status asked for: the packer not started, the job's settings being incomplete
// (the lines before say what is missing).
void RunLogSettingsIncomplete(RunLog* log);

// The locations whose names cannot be used, and why; then, where that stops them, that the job
// files were not written and the packer was not started.
void RunLogUnusableLocations(RunLog* log, const std::vector<UnusableLocation>& unusable);

// What the selection found: names passed over, documents not read, the counts.
void RunLogSelection(RunLog* log, const SelectionReport& report);

void RunLogFailedWrites(RunLog* log, const std::vector<FailedWrite>& failed);

// The job files written in the second part of their turns alone, and why their lock file could not
// serve.
void RunLogSecondTurns(RunLog* log, const std::vector<SecondTurnWrite>& written);

// A work file this run could not write whole (the listing or the list file), and why.
void RunLogNotWhole(RunLog* log, const std::string& path, Error error);

// The run waits for its temporary folder, which another run holds.
void RunLogFolderWaited(RunLog* log);

// The temporary folder `folder` could not be held (another run kept it, or the lock file could not
// be had: `error`): no work file written, the packer not started.
void RunLogFolderBusy(RunLog* log, const std::string& folder, Error error);

// The packer not started, and why: one line for each work file or folder in the way.
void RunLogPackerHeldBack(RunLog* log, const std::vector<PackerObstacle>& obstacles);

void RunLogPacker(RunLog* log, const std::string& packer, const ProgramOutcome& outcome);

// How the hand-over went (run_status.h): the status and its words. With JOBFACT_EVENT_LOG=1, a
// status other than 0 also writes one entry to the system's event log (Windows): this line, then
// the record's error lines before it.
void RunLogOutcome(RunLog* log, int status, std::string_view words);

// A step of the job that failed with an exception, by its short name, and what was thrown (the
// exception's own text): the job went on with the next one. Throws nothing.
void RunLogStepFailed(RunLog* log, std::string_view step, std::string_view what) noexcept;

// The run's duration; the record ends here.
void RunLogEnd(RunLog* log);

// Appends the lines noted so far to the log file.
void RunLogFlush(RunLog* log);

// The words of an error number, in the suite's language.
std::string_view ErrorWords(int16_t error);

// A UTF-8 text for one line of the log: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 written as "<HH>", so that a name cannot break a line or reach a terminal raw.
std::string LogSafe(std::string_view utf8);
