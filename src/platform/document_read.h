// Opening a document only to read it, with as few system calls as the sharing rule allows.
#pragma once

#include <string>

#include "platform/files.h"

// Opens an existing file to read it, without sharing, as FileOpen(path, kRead, kOpenExisting,
// kExclusive) does, and with the same answers: a file that another program holds open (with or
// without sharing) is locked (70); a file that is not a regular one (a folder, a FIFO, a device)
// fails at once, without waiting; a missing name is looked for in another letter case. Read it with
// FileRead and FileSkipHole, close it with FileClose.
Error DocumentOpen(const std::string& path, FileHandle* file);

// Makes the threads started from here on cheap to start and end, for a pool of document readers
// that each need little stack and little heap of their own. Call it before the first is started.
void PrepareReaderThreads();
