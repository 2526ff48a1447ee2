// The reader threads that open and read documents (a document is opened with FileOpen's exclusive
// read: on POSIX an open, its status and the lock that stands for the sharing mode; on Windows one
// CreateFileW, with the sharing mode doing the locking).
#pragma once

// Makes the threads started from here on cheap to start and end, for a pool of document readers
// that each need little stack and little heap of their own. Call it before the first is started.
void PrepareReaderThreads();
