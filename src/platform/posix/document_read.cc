#include "platform/document_read.h"

#include <pthread.h>

#include <cstddef>
#include <new>
#include <type_traits>

// ThreadSanitizer refuses to start a thread on a stack under 1 MB.
#if defined(__SANITIZE_THREAD__)
#define JOBFACT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JOBFACT_THREAD_SANITIZER 1
#endif
#endif
#ifdef JOBFACT_THREAD_SANITIZER
constexpr size_t kReaderStack = 2 * 1024 * 1024;
#else
constexpr size_t kReaderStack = 512 * 1024;
#endif

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(ReaderThread));

// A thread's start and end cost a few calls that change its process's mappings (its stack, the
// guard page), and each of those makes every processor that runs one of the process's threads drop
// its address cache: with dozens of readers that is most of their cost when documents open slowly.
// A reader's stack is a fraction of the default: the deepest call a reader makes (an open with its
// path conversion) needs a few KB. Only the readers get it; other threads keep the default.
bool StartReaderThread(void (*run)(void*), void* argument, ReaderThread* thread) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kReaderStack);
  pthread_t started;
  // pthread_create wants a function that returns a pointer; `run` goes through as the argument's
  // pair.
  struct Start {
    void (*run)(void*);
    void* argument;
  };
  Start* start = new (std::nothrow) Start{run, argument};
  bool ok = start && pthread_create(
                         &started, &attributes,
                         [](void* p) -> void* {
                           Start s = *static_cast<Start*>(p);
                           delete static_cast<Start*>(p);
                           s.run(s.argument);
                           return nullptr;
                         },
                         start) == 0;
  pthread_attr_destroy(&attributes);
  if (!ok) {
    delete start;
    return false;
  }
  *thread = static_cast<ReaderThread>(started);
  return true;
}

void JoinReaderThread(ReaderThread thread) {
  pthread_join(static_cast<pthread_t>(thread), nullptr);
}
