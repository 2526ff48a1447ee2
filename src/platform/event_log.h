// The system's event log, where Windows monitoring looks for failures. Nothing of this exists on
// POSIX, where the record reaches the journal instead.
#pragma once

#include <string_view>

// Writes one error entry to the Application log, source "jobfact", event ID 1, its text
// `utf8_text` (lines ending with CR LF). The source is registered once by an administrator (the
// Windows guide says how); unregistered, the system shows the text after a note that it does not
// know the source. False when nothing was written (always on POSIX).
bool EventLogError(std::string_view utf8_text);
