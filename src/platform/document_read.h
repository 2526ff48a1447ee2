// Opening a document only to read it, with as few system calls as the sharing rule allows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// Opens an existing file to read it, without sharing, as FileOpen(path, kRead, kOpenExisting,
// kExclusive) does, and with the same answers: a file that another program holds open (with or
// without sharing) is locked (70); a file that is not a regular one (a folder, a FIFO, a device)
// fails at once, without waiting; a missing name is looked for in another letter case. Read it with
// FileRead and FileSkipHole, close it with FileClose.
[[nodiscard]] int16_t DocumentOpen(const std::string& path, FileHandle* file);

// A thread of a pool of document readers, each of which needs little stack: started cheaply (on
// POSIX with a stack a fraction of the default), and nothing else of the process changes.
using ReaderThread = uintptr_t;

// Starts `run(argument)` on a reader thread. False when the system gives no more threads; `run`
// is then never called.
[[nodiscard]] bool StartReaderThread(void (*run)(void*), void* argument, ReaderThread* thread);

// Waits for the thread to end.
void JoinReaderThread(ReaderThread thread);
