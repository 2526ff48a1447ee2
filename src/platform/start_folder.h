// Settings that name places relative to the folder the job was started in. The job changes into
// its data root; what the user gave is made full before that, once, so that it keeps naming what
// it named where the user started the job.
#pragma once

#include <string>

#include "platform/system_path.h"

// The byte text `path` made full against the current directory, a closing separator kept. A full
// path, the empty text and a path that cannot be made full come back as given. On Windows a path
// from the current drive's root ("\x") depends on the current directory too, and is made full as
// well; one from a drive's current folder ("D:x") comes back as given, for the location's check to
// refuse (ordinary_name.h).
std::string FullPath(const std::string& path);

// The same for the file name that the environment variable `variable` holds, taken as the system
// gives it (never through the code page), in the system's own form: made full now, it keeps naming
// the same file wherever the process goes next. Empty when the variable is not set or empty.
SystemName FullPathFromVariable(const std::string& variable);
