// What a mutex guards, written where clang checks it (-Wthread-safety; other compilers read the
// marks as nothing), and a mutex and a lock that carry the marks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define JOBFACT_THREAD_MARK(mark) __attribute__((mark))
#else
#define JOBFACT_THREAD_MARK(mark)
#endif

#define CAPABILITY(name) JOBFACT_THREAD_MARK(capability(name))
#define SCOPED_CAPABILITY JOBFACT_THREAD_MARK(scoped_lockable)
#define GUARDED_BY(mutex) JOBFACT_THREAD_MARK(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) JOBFACT_THREAD_MARK(pt_guarded_by(mutex))
#define REQUIRES(...) JOBFACT_THREAD_MARK(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) JOBFACT_THREAD_MARK(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) JOBFACT_THREAD_MARK(acquire_capability(__VA_ARGS__))
#define RELEASE(...) JOBFACT_THREAD_MARK(release_capability(__VA_ARGS__))

class MutexLock;

// A std::mutex that the checks know; held through a MutexLock.
class CAPABILITY("mutex") Mutex {
 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from its start to its end, except between Unlock and Lock and while it waits.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : lock_(mutex->mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() ACQUIRE() { lock_.lock(); }
  void Unlock() RELEASE() { lock_.unlock(); }

  // Lets the mutex go until `condition` is notified (or wakes spuriously), and holds it again.
  void Wait(std::condition_variable* condition) { condition->wait(lock_); }
  // The same, until `deadline` at the latest: false once it has passed.
  bool WaitUntil(std::condition_variable* condition,
                 std::chrono::steady_clock::time_point deadline) {
    return condition->wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};
