// A file name as the operating system spells it, for code that hands names to a library that opens
// files itself.
#pragma once

#include <string>

// The byte text `path` (in the conversion code page) as the system's narrow form (UTF-8), resolved
// as the job resolves names: on POSIX "\" becomes "/" and each missing component is matched in its
// folder ignoring ASCII letter case; on Windows the file system does both itself. False for a text
// that cannot name a file (empty, or a NUL inside).
bool PathToSystem(const std::string& path, std::string* system_path);
