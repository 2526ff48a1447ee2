#include "platform/document_read.h"

#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif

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

// A thread's start and end cost a few calls that change its process's mappings (its stack, the
// guard page, a heap of its own on its first allocation), and each of those makes every processor
// that runs one of the process's threads drop its address cache: with dozens of readers that is
// most of their cost when documents open slowly. The readers keep their buffers for the whole scan
// and allocate little per document, so they share the heaps there are, and their stacks are a
// fraction of the default: the deepest call a reader makes (an open with its path conversion) needs
// a few KB.
void PrepareReaderThreads() {
#ifdef __GLIBC__
  static const bool prepared = [] {
    mallopt(M_ARENA_MAX, 2);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_attr_setstacksize(&attributes, kReaderStack);
      pthread_setattr_default_np(&attributes);
      pthread_attr_destroy(&attributes);
    }
    return true;
  }();
  (void)prepared;
#endif
}
