// The reader threads that open and read documents (a document is opened with FileOpen's exclusive
// read: on POSIX an open, its status and the lock that stands for the sharing mode; on Windows one
// CreateFileW, with the sharing mode doing the locking).
#pragma once

#include <cstdint>

// A thread of a pool of document readers, each of which needs little stack: started cheaply (on
// POSIX with a stack a fraction of the default), and nothing else of the process changes.
using ReaderThread = uintptr_t;

// Starts `run(argument)` on a reader thread. False when the system gives no more threads; `run`
// is then never called.
[[nodiscard]] bool StartReaderThread(void (*run)(void*), void* argument, ReaderThread* thread);

// Waits for the thread to end.
void JoinReaderThread(ReaderThread thread);
