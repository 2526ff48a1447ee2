#pragma once

#include <string>
#include <string_view>

#include "platform/system_path.h"

// The line end of the system's text files, which the lines appended end with: CR LF on Windows,
// where the system's own tools read lines so, LF on POSIX.
#ifdef _WIN32
constexpr std::string_view kSystemLineEnd = "\r\n";
#else
constexpr std::string_view kSystemLineEnd = "\n";
#endif

// Appends `bytes` in one write to the file `path` (as FullPathFromVariable gives it), used as
// given. The file is opened for appending, shared with other readers and writers, and created when
// missing. Only a regular file is written: anything else (a FIFO, a device, a folder) and a missing
// folder fail at once, without waiting. On Windows a name that other programs would read as a
// device or as another file (ordinary_name.h: "NUL", "CON", "x\NUL.log", "run.log.") is passed over
// and nothing is created, and a file with the read-only attribute is not written. POSIX: a link is
// never followed, and in a folder that others may write only the user's own file with a single name
// is written; what is passed over is not created. The bytes go in whole or not at all: a write that
// would pass the file-size limit or does not fit on the disk writes nothing (and raises no signal),
// and one cut short is taken back. Writers of this procedure take turns, each for one write, and a
// turn is waited for about 2 seconds at most. A file that ends inside a line gets a line end before
// the bytes. False when `path` is empty or nothing was written.
bool AppendToFile(const SystemName& path, std::string_view bytes);

// True when the folder that `path` (as FullPathFromVariable gives it) would be created in does not
// exist: the one failure of AppendToFile that the user is told of, since nothing can ever be
// written there until someone makes the folder.
bool AppendFolderMissing(const SystemName& path);
