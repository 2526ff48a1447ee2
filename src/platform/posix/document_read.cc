#include "platform/document_read.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#ifdef __linux__
#include <liburing.h>
#endif

#include "platform/posix/native.h"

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

#ifdef __linux__

struct ReadQueue {
  io_uring ring;
  unsigned submitted = 0;         // reads the kernel took and has not given back
  std::vector<uint64_t> waiting;  // tags of the reads queued for the kernel, in queue order
  std::vector<uint64_t> unread;   // tags of the reads to give back unread
  bool broken = false;            // the kernel takes no reads from this queue any more
};

bool ReadQueuesExist() { return true; }

ReadQueue* ReadQueueOpen(unsigned depth) {
  if (depth == 0) return nullptr;
  ReadQueue* queue = new (std::nothrow) ReadQueue;
  if (!queue) return nullptr;
  try {
    queue->waiting.reserve(depth);
    queue->unread.reserve(depth);
  } catch (const std::bad_alloc&) {
    delete queue;
    return nullptr;
  }
  // Room for every read in flight (completions have twice that); reads at the file's position
  // need a kernel that keeps it (5.6 on).
  io_uring_params params{};
  if (io_uring_queue_init_params(depth, &queue->ring, &params) != 0) {
    delete queue;
    return nullptr;
  }
  if (!(params.features & IORING_FEAT_RW_CUR_POS)) {
    io_uring_queue_exit(&queue->ring);
    delete queue;
    return nullptr;
  }
  return queue;
}

void ReadQueueClose(ReadQueue* queue) {
  if (!queue) return;
  io_uring_queue_exit(&queue->ring);  // nothing in flight: no buffer is written after this
  delete queue;
}

void ReadQueueAdd(ReadQueue* queue, FileHandle file, char* buffer, size_t size, uint64_t tag) {
  io_uring_sqe* sqe = queue->broken ? nullptr : io_uring_get_sqe(&queue->ring);
  if (!sqe) {  // no room, which the depth rules out, or a queue the kernel stopped taking
    queue->unread.push_back(tag);
    return;
  }
  // Offset -1: the file's own position, moved as read() moves it.
  io_uring_prep_read(sqe, static_cast<int>(file), buffer,
                     static_cast<unsigned>(std::min<size_t>(size, 1u << 30)),
                     static_cast<__u64>(-1));
  io_uring_sqe_set_data64(sqe, tag);
  queue->waiting.push_back(tag);
}

size_t ReadQueueTake(ReadQueue* queue, ReadDone* done, size_t most, bool wait) {
  size_t n = 0;
  for (; n < most && !queue->unread.empty(); ++n) {
    done[n] = ReadDone();
    done[n].tag = queue->unread.back();
    queue->unread.pop_back();
  }
  if (n > 0) return n;
  io_uring_cqe* cqes[64];
  for (int refused = 0; queue->submitted > 0 || !queue->waiting.empty();) {
    int handed = 0;
    if (!queue->waiting.empty())
      handed = wait ? io_uring_submit_and_wait(&queue->ring, 1) : io_uring_submit(&queue->ring);
    else if (wait && io_uring_cq_ready(&queue->ring) == 0)
      handed = io_uring_wait_cqe(&queue->ring, cqes);  // 0 when done
    if (handed > 0 && !queue->waiting.empty()) {
      // The kernel takes the queued reads in order (an error stops it: that read's is given back).
      size_t taken = std::min(static_cast<size_t>(handed), queue->waiting.size());
      queue->waiting.erase(queue->waiting.begin(), queue->waiting.begin() + taken);
      queue->submitted += static_cast<unsigned>(taken);
    } else if (handed < 0 && handed != -EINTR) {
      if (queue->submitted == 0) {
        // Short of memory for the moment (EAGAIN, ENOMEM) with none of this queue's reads in
        // flight: after a few tries the queued reads go back unread, and so does every later one.
        // The kernel never took them, so it writes none of their buffers.
        if (++refused < 8) continue;
        queue->broken = true;
        queue->unread.insert(queue->unread.end(), queue->waiting.begin(), queue->waiting.end());
        queue->waiting.clear();
        return ReadQueueTake(queue, done, most, wait);
      }
      // Reads are in flight: wait for one of them without handing more over.
      if (wait) {
        while (io_uring_wait_cqe(&queue->ring, cqes) == -EINTR) {
        }
      }
    }
    unsigned got = io_uring_peek_batch_cqe(&queue->ring, cqes,
                                           static_cast<unsigned>(std::min<size_t>(most, 64)));
    for (unsigned i = 0; i < got; ++i) {
      ReadDone& d = done[i];
      d = ReadDone();
      d.tag = io_uring_cqe_get_data64(cqes[i]);
      int result = cqes[i]->res;
      d.read = result != -EAGAIN;  // EAGAIN: a kernel that would not wait on a file opened so
      d.count = result > 0 ? result : 0;
      if (result < 0 && d.read) d.error = ErrorFromErrno(-result, std::string());
    }
    io_uring_cq_advance(&queue->ring, got);
    queue->submitted -= got;
    if (got > 0 || !wait) return got;
  }
  return 0;
}

#else

bool ReadQueuesExist() { return false; }
ReadQueue* ReadQueueOpen(unsigned) { return nullptr; }
void ReadQueueClose(ReadQueue*) {}
void ReadQueueAdd(ReadQueue*, FileHandle, char*, size_t, uint64_t) {}
size_t ReadQueueTake(ReadQueue*, ReadDone*, size_t, bool) { return 0; }

#endif
