#include "platform/document_read.h"

// Threads here take their stack's size from the program's header, and a thread's start costs the
// same whatever its heap.
void PrepareReaderThreads() {}
