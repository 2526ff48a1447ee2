#include "platform/document_read.h"

#include <new>
#include <system_error>
#include <thread>

// Threads here take their stack's size from the program's header.
bool StartReaderThread(void (*run)(void*), void* argument, ReaderThread* thread) {
  try {
    *thread = reinterpret_cast<ReaderThread>(new std::thread(run, argument));
    return true;
  } catch (const std::system_error&) {  // the system gives no more threads
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void JoinReaderThread(ReaderThread thread) {
  std::thread* started = reinterpret_cast<std::thread*>(thread);
  started->join();
  delete started;
}

// Documents here are opened for reads that wait: there is no queue, and each read is made in turn.
bool ReadQueuesExist() { return false; }
ReadQueue* ReadQueueOpen(unsigned) { return nullptr; }
void ReadQueueClose(ReadQueue*) {}
void ReadQueueAdd(ReadQueue*, FileHandle, char*, size_t, uint64_t) {}
size_t ReadQueueTake(ReadQueue*, ReadDone*, size_t, bool) { return 0; }
