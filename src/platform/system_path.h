// A file name as the operating system spells it, for code that hands names to a library that opens
// files itself.
#pragma once

#include <string>

struct stat;

// A name as the system holds it, never through the code page: bytes on POSIX, UTF-16 on Windows.
#ifdef _WIN32
using SystemName = std::wstring;
#else
using SystemName = std::string;
#endif

// The byte text `path` (in the conversion code page) as the system's narrow form (UTF-8), resolved
// as the job resolves names: on POSIX "\" becomes "/" and each missing component is matched in its
// folder ignoring ASCII letter case; on Windows the file system does both itself. False for a text
// that cannot name a file (empty, or a NUL inside).
bool PathToSystem(const std::string& path, std::string* system_path);

// POSIX only (the Windows build has no caller): opens `system_path` with the open(2) `flags` (a
// file it creates gets `create_mode` less the umask) when it is a regular file; a FIFO, a device or
// a socket would block the caller or feed it without end. Opened without blocking (a FIFO without a
// writer answers at once) and never as a controlling terminal, checked, then switched back to
// blocking reads and writes, unless `flags` asks for O_NONBLOCK: it means nothing for a regular
// file, and keeping it saves a call. Returns the descriptor, or -1 with errno set: EISDIR for a
// folder, ENXIO for anything else that is not a regular file. `status`, when given, gets the file's
// status.
int OpenRegularFile(const std::string& system_path, int flags, struct stat* status = nullptr,
                    unsigned create_mode = 0666);
