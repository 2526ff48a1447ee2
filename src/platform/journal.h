#pragma once

#include <string_view>

// The service manager's journal, reached through the job's standard error when the manager
// connected it there: such a stream takes a "<N>" at the start of each line as the line's syslog
// priority. Nothing of this exists on Windows.

// Syslog priorities a journal line can carry.
constexpr int kJournalError = 3;
constexpr int kJournalWarning = 4;
constexpr int kJournalInfo = 6;

// True when standard error is the journal stream that the service manager handed the job: the
// device and inode in JOURNAL_STREAM are those of standard error itself, so a variable inherited
// by a program whose standard error went elsewhere does not count.
bool StandardErrorIsJournal();

// The same for standard output, where a program that shares the job's console (the packer) writes:
// its lines then take a "<N>" at their start as their priority.
bool StandardOutputIsJournal();

// Writes `line` to standard error in one write, with the priority before it and a line end after
// it. A line that cannot be written is passed over.
void JournalLine(int priority, std::string_view line);
