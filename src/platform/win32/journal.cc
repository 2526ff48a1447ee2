/*
 * On Windows neither output stream is a journal, and journal lines are dropped.
 */
#include "platform/journal.h"

bool StandardErrorIsJournal() { return false; }

bool StandardOutputIsJournal() { return false; }

void JournalLine(int, std::string_view) {}
