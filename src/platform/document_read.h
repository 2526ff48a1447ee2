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

#include <cstddef>

#include "platform/files.h"
#include "platform/system_error.h"

// Reads of many open documents at once, handed to the system together and given back in any order
// (on Linux a ring of io_uring of the queue's own; none on Windows here). One thread uses a queue.
struct ReadQueue;

// Whether this system has queues of reads at all (Linux; a kernel may still refuse them).
[[nodiscard]] bool ReadQueuesExist();

// A queue with room for `depth` reads in flight; null where the system gives none (Windows here, a
// kernel without the rings, or one that refuses them to this process: the reads are then made one
// at a time with FileRead).
[[nodiscard]] ReadQueue* ReadQueueOpen(unsigned depth);
// Closes a queue with no read in flight (every read queued was given back by ReadQueueTake).
void ReadQueueClose(ReadQueue* queue);

// Queues a read of up to `size` bytes into `buffer` from `file`'s current position, which moves
// past the bytes read, as FileRead's does; `buffer` and `file` stay as they are until the read is
// given back. At most the queue's depth of reads may be in flight.
void ReadQueueAdd(ReadQueue* queue, FileHandle file, char* buffer, size_t size, uint64_t tag);

// A read given back.
struct ReadDone {
  uint64_t tag = 0;
  // False when the queue did not read (a kernel that would not wait on a file opened without
  // blocking, or a queue the system stopped taking reads on): the file is as it was, and the read
  // is the caller's to make with FileRead.
  bool read = false;
  int64_t count = 0;  // bytes read, 0 at the end or after an error
  Error error;        // as FileRead gives it
};

// Hands the reads queued to the system, and with `wait` waits until at least one read in flight is
// done; puts up to `most` of the reads done into `done` and returns their count (0 without `wait`
// when none is done yet, and with it only when none is in flight).
size_t ReadQueueTake(ReadQueue* queue, ReadDone* done, size_t most, bool wait);
