#include "dispatch/reader_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "platform/document_read.h"

namespace {

// One reader per processor to begin with, this many at most: on documents in the file cache each
// read is processor work, and more readers than processors only take turns with the caller, which
// lists, orders and prints, and which the whole scan waits for.
constexpr int kMostFirstReaders = 16;
// Reads that are mostly slow (PoolSettings::slow_read_us) wait for the disk or the network, not for
// a processor: once they are, readers are added up to kMostReaders at once, so that many opens are
// in flight (a network share answers each open after a round trip, a disk orders the reads it
// has). A few slow reads among fast ones are readers that lost their processor on a busy machine,
// where more readers only add work. The added readers are sent back, and none is added again, when
// they did not speed the reading up by a quarter (a server that answers one open at a time is slow
// however many wait for it). The pace is judged over at least kReadsToJudge reads, and two for
// each reader, and not over the reads that finish while readers just added wait for their first:
// those reads only show the readers there were before.
constexpr int kReadsToJudge = 16;
constexpr size_t kMostReaders = 128;
constexpr uint64_t kWakeAt = 32;  // unclaimed documents for which the listing wakes a reader
// A reader that reads many documents at a time opens at most this many of them between two looks
// at the reads done: where opens are slow (a network share), the reads done are taken while it
// opens, rather than after a long row of opens.
constexpr size_t kOpensPerRound = 8;
// Documents in flight at most for each reader that reads many at a time, however few readers.
constexpr size_t kMostDepth = 256;
// A caller that leaves the reading to the readers (PoolSettings::caller_reads false) reads the
// head itself after waiting this long for it: only a pool that lost its wake-ups waits that long.
constexpr auto kLongestWait = std::chrono::seconds(30);

struct Slot {
  std::string line;  // written by the caller before the slot is published
  Verdict verdict;
  // 1 once judged. Whoever judged the document stores it with release after the verdict, and the
  // caller loads it with acquire before it looks at the verdict, with or without the lock: this
  // handshake hands the verdict over. The caller alone stores 0, before it publishes the slot.
  std::atomic<uint32_t> done{0};
};

// The listed documents in flight. The caller reads the listing into the slots and takes the
// verdicts from the head in order; readers claim the slots in order and judge their documents. A
// reader takes the lock once per document, to hand the last one back and claim the next, which
// costs little next to the five system calls a document takes.
struct Window {
  // Set before the readers start, and only read afterwards.
  std::unique_ptr<Slot[]> slots;
  size_t size = 0;
  const DocumentJudge* judge = nullptr;
  const JudgeSteps* steps = nullptr;  // with them, readers may read many documents at a time
  size_t deepest = 0;                 // PoolSettings::deepest
  std::chrono::microseconds slow_read{0};

  Mutex mutex;
  std::condition_variable work;  // readers wait here for a slot
  // The caller waits here for the head's verdict, for no reader to be inside a document, for every
  // reader to sleep, or for every start to be over. Only the caller ever waits on it, one thread:
  // so one notify_one wakes whoever waits, and a wake-up meant for it cannot go to a reader.
  std::condition_variable ready;
  uint64_t claimed GUARDED_BY(mutex) = 0;    // the next slot to judge
  uint64_t published GUARDED_BY(mutex) = 0;  // slots filled by the caller and shown to the readers
  bool closing GUARDED_BY(mutex) = false;
  bool listed GUARDED_BY(mutex) = false;        // every listed document is published
  bool paused GUARDED_BY(mutex) = false;        // readers take no slot: the caller judges one alone
  bool caller_waits GUARDED_BY(mutex) = false;  // the caller sleeps on `ready`
  bool caller_awaits_sleep GUARDED_BY(mutex) = false;  // until every reader sleeps
  uint64_t wanted GUARDED_BY(mutex) = UINT64_MAX;  // the slot whose judging ends the caller's sleep
  int busy GUARDED_BY(mutex) = 0;                  // readers inside a document
  size_t allowed GUARDED_BY(mutex) = SIZE_MAX;     // readers numbered from this on stay out: no pay
  int idle GUARDED_BY(mutex) = 0;                  // readers asleep on `work`
  bool timing GUARDED_BY(mutex) = false;  // readers time their reads, while readers may be added
  int reads GUARDED_BY(mutex) = 0;        // timed reads since the pace was last judged
  int slow GUARDED_BY(mutex) = 0;         // and how many of them were slow
  int slow_opens GUARDED_BY(mutex) = 0;   // and how many opens were slow
  uint64_t read_by_readers GUARDED_BY(mutex) = 0;
  uint64_t read_deep GUARDED_BY(mutex) = 0;  // and how many of them while reading many at a time
  bool deep GUARDED_BY(mutex) = false;       // readers read many documents at a time
  size_t depth GUARDED_BY(mutex) = 1;        // documents each of them keeps in flight then

  // The reader threads. A reader is numbered when its start is decided, and the thread that starts
  // it (the caller, or a reader) records it. Each reader starts two more before it reads while
  // some are still to be started, so that a hundred start in the time of a few thread starts and
  // the caller lists on meanwhile.
  ReaderThread threads[kMostReaders] GUARDED_BY(mutex) = {};
  bool running[kMostReaders] GUARDED_BY(mutex) = {};  // whether threads[i] was started
  size_t numbered GUARDED_BY(mutex) = 0;              // readers whose start was decided
  size_t to_start GUARDED_BY(mutex) = 0;              // readers still to be started
  size_t starting GUARDED_BY(mutex) = 0;  // numbered readers whose thread is being started
  size_t started GUARDED_BY(mutex) = 0;   // reader threads started
};

// The readers there are or will be.
size_t Readers(const Window& w) REQUIRES(w.mutex) { return w.started + w.starting + w.to_start; }

void Judge(const Window& w, Slot* slot, JudgeBuffers* buffers) {
  slot->verdict = (*w.judge)(slot->line, buffers);
}

// Whether reader `id` has a slot to claim.
bool CanClaim(const Window& w, size_t id) REQUIRES(w.mutex) {
  return w.claimed < w.published && !w.paused && !w.closing && id < w.allowed;
}

// A reader's documents in flight while it reads many at a time: each one's slot, open file and
// buffers, and the reads handed to the system. Made the first time the reader reads so.
struct Deep {
  struct Flight {
    uint64_t index = 0;
    FileHandle file = kNoFile;
    std::chrono::steady_clock::time_point claimed;
    JudgeBuffers buffers;
  };
  ReadQueue* queue = nullptr;
  bool refused = false;  // no queue could be made: this reader reads one document at a time
  size_t in_flight = 0;
  int slow_opens = 0;  // since the verdicts were last handed over
  std::vector<Flight> flights;
  std::vector<uint32_t> free;  // flights not in use
  std::vector<ReadDone> done;
  std::vector<uint64_t> claimed;
  struct Judged {
    uint64_t index;
    bool slow;
  };
  std::vector<Judged> judged;

  Deep() = default;
  Deep(const Deep&) = delete;
  Deep& operator=(const Deep&) = delete;
  ~Deep() { ReadQueueClose(queue); }  // nothing is in flight once a reader ends
};

// Makes the reader's queue and flights for `depth` documents; false when the system gives no queue
// or memory runs out (the reader then reads one document at a time, and does not try again).
bool MakeDeep(Deep* deep, size_t depth) {
  if (deep->queue) return true;
  if (deep->refused) return false;
  deep->refused = true;
  try {
    deep->flights.resize(depth);
    deep->free.reserve(depth);
    for (size_t i = depth; i-- > 0;) deep->free.push_back(static_cast<uint32_t>(i));
    deep->done.resize(depth);
    deep->claimed.reserve(kOpensPerRound);
    deep->judged.reserve(depth + kOpensPerRound);
  } catch (const std::bad_alloc&) {
    return false;
  }
  deep->queue = ReadQueueOpen(static_cast<unsigned>(depth));
  deep->refused = deep->queue == nullptr;
  return deep->queue != nullptr;
}

// Hands the verdicts of the documents judged to the caller. Under the lock.
void HandOver(Window* w, Deep* deep, bool timing) REQUIRES(w->mutex) {
  bool woken = false;
  for (const Deep::Judged& judged : deep->judged) {
    w->slots[judged.index % w->size].done.store(1, std::memory_order_release);
    --w->busy;
    ++w->read_by_readers;
    ++w->read_deep;
    if (timing) {
      ++w->reads;
      w->slow += judged.slow;
    }
    woken = woken || judged.index == w->wanted;
  }
  deep->judged.clear();
  if (timing) w->slow_opens += deep->slow_opens;
  deep->slow_opens = 0;
  if (w->caller_waits && (woken || (w->paused && w->busy == 0))) w->ready.notify_one();
}

// One round of reading deep, without the lock: opens the documents claimed and hands their first
// reads to the system, then judges those whose read is done (waiting for one with `wait`).
void ReadDeepRound(const Window& w, Deep* deep, bool wait, bool timing) {
  const JudgeSteps& steps = *w.steps;
  auto now = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  auto slow = [&w, timing](std::chrono::steady_clock::time_point claimed) {
    return timing && std::chrono::steady_clock::now() - claimed > w.slow_read;
  };
  for (uint64_t index : deep->claimed) {
    Slot& slot = w.slots[index % w.size];
    uint32_t f = deep->free.back();
    Deep::Flight& flight = deep->flights[f];
    auto start = timing ? std::chrono::steady_clock::now() : now;
    FileHandle file = steps.open(slot.line, &flight.buffers, &slot.verdict);
    deep->slow_opens += slow(start);
    if (file == kNoFile) {
      deep->judged.push_back({index, slow(now)});
      continue;
    }
    deep->free.pop_back();
    flight.index = index;
    flight.file = file;
    flight.claimed = now;
    ReadQueueAdd(deep->queue, file, flight.buffers.block.data(), steps.first_read, f);
    ++deep->in_flight;
  }
  deep->claimed.clear();
  if (deep->in_flight == 0) return;
  // Verdicts ready to hand over go first: no waiting then.
  size_t done = ReadQueueTake(deep->queue, deep->done.data(), deep->done.size(),
                              wait && deep->judged.empty());
  for (size_t i = 0; i < done; ++i) {
    uint32_t f = static_cast<uint32_t>(deep->done[i].tag);
    Deep::Flight& flight = deep->flights[f];
    Slot& slot = w.slots[flight.index % w.size];
    slot.verdict = steps.finish(flight.file, deep->done[i], &flight.buffers);
    flight.file = kNoFile;
    deep->judged.push_back({flight.index, slow(flight.claimed)});
    deep->free.push_back(f);
  }
  deep->in_flight -= done;
}

// Reader number `id` (0 for the first). A reader holds the lock except while it judges a document.
void Read(Window* w, size_t id) EXCLUDES(w->mutex) {
  JudgeBuffers buffers;
  Deep deep;
  MutexLock lock(&w->mutex);
  for (;;) {
    bool slept = false;
    while (!CanClaim(*w, id) && deep.in_flight == 0) {
      // A reader sent back out (it did not pay) ends here: it would only take the wake-ups meant
      // for the others. So does every reader once the whole listing was claimed: its thread ends
      // while the last documents are judged.
      if (w->closing || id >= w->allowed || (w->listed && w->claimed == w->published)) return;
      ++w->idle;
      if (w->caller_awaits_sleep) w->ready.notify_one();
      lock.Wait(&w->work);
      --w->idle;
      slept = true;
    }
    if (deep.in_flight > 0 || (w->deep && !deep.refused)) {
      // Reading deep: claim documents while there is room for them, open each and hand its first
      // read to the system, judge each whose read is done; wait for a read only with no room left
      // or nothing more to claim now.
      if (!deep.queue) {
        size_t depth = w->depth;
        lock.Unlock();
        MakeDeep(&deep, depth);
        lock.Lock();
        continue;  // the lock was let go meanwhile: look again
      }
      while (deep.claimed.size() < kOpensPerRound &&
             deep.in_flight + deep.claimed.size() < deep.flights.size() && w->deep &&
             CanClaim(*w, id)) {
        deep.claimed.push_back(w->claimed++);
        ++w->busy;
      }
      if (deep.claimed.empty() && deep.in_flight == 0) continue;  // reading deep ended
      bool wait =
          deep.claimed.empty() || deep.in_flight + deep.claimed.size() == deep.flights.size();
      bool timing = w->timing;
      if (slept && w->idle > 0 && w->published - w->claimed > 1) w->work.notify_one();
      lock.Unlock();
      ReadDeepRound(*w, &deep, wait, timing);
      lock.Lock();
      HandOver(w, &deep, timing);
      continue;
    }
    uint64_t index = w->claimed++;
    ++w->busy;
    bool timing = w->timing;
    // The caller, which lists the documents and takes the verdicts, wakes one reader for each batch
    // it publishes; a reader it woke wakes the next while more slots wait.
    if (slept && w->idle > 0 && w->published - w->claimed > 1) w->work.notify_one();
    lock.Unlock();

    Slot& slot = w->slots[index % w->size];
    bool slow = false, slow_open = false;
    if (timing && w->steps) {
      // The open is timed on its own: slow opens want more readers, slow reads a queue of them.
      auto start = std::chrono::steady_clock::now();
      FileHandle file = w->steps->open(slot.line, &buffers, &slot.verdict);
      auto opened = std::chrono::steady_clock::now();
      if (file != kNoFile) slot.verdict = w->steps->finish(file, ReadDone(), &buffers);
      slow = std::chrono::steady_clock::now() - start > w->slow_read;
      slow_open = opened - start > w->slow_read;
    } else if (timing) {
      auto start = std::chrono::steady_clock::now();
      Judge(*w, &slot, &buffers);
      slow = std::chrono::steady_clock::now() - start > w->slow_read;
    } else {
      Judge(*w, &slot, &buffers);
    }

    lock.Lock();
    slot.done.store(1, std::memory_order_release);
    --w->busy;
    ++w->read_by_readers;
    if (timing) {
      ++w->reads;
      w->slow += slow;
      w->slow_opens += slow_open;
    }
    if (w->caller_waits && (index == w->wanted || (w->paused && w->busy == 0)))
      w->ready.notify_one();
  }
}

// What a reader thread starts with.
struct ReaderStart {
  Window* w;
  size_t id;
};

void RunReader(void* start);

// Starts two of the readers still to be started, if any; once the system gives no more threads,
// none is started any more (with none at all, the caller judges every document itself).
void StartSome(Window* w) EXCLUDES(w->mutex) {
  for (int i = 0; i < 2; ++i) {
    size_t id;
    {
      MutexLock lock(&w->mutex);
      if (w->to_start == 0 || w->closing) return;
      --w->to_start;
      id = w->numbered++;
      ++w->starting;
    }
    ReaderThread thread = 0;
    bool started = false;
    try {
      auto start = std::make_unique<ReaderStart>(ReaderStart{w, id});
      started = StartReaderThread(RunReader, start.get(), &thread);
      if (started) start.release();  // the reader's now
    } catch (const std::bad_alloc&) {
    }
    MutexLock lock(&w->mutex);
    --w->starting;
    if (started) {
      w->threads[id] = thread;
      w->running[id] = true;
      ++w->started;
    } else {
      w->to_start = 0;
    }
    // The caller may wait for every start to be over.
    if (w->closing || w->caller_awaits_sleep) w->ready.notify_all();
    if (!started) return;
  }
}

void RunReader(void* start) {
  std::unique_ptr<ReaderStart> reader(static_cast<ReaderStart*>(start));
  StartSome(reader->w);
  Read(reader->w, reader->id);
}

// `wanted` more readers are to be started (StartSome, from the caller, after the lock).
void AddReaders(Window* w, size_t wanted) REQUIRES(w->mutex) {
  w->to_start += std::min(wanted, kMostReaders - std::min(Readers(*w), kMostReaders));
}

void StopReaders(Window* w) EXCLUDES(w->mutex) {
  ReaderThread to_join[kMostReaders];
  size_t joining = 0;
  {
    MutexLock lock(&w->mutex);
    w->closing = true;
    w->to_start = 0;
    while (w->starting > 0) lock.Wait(&w->ready);  // every thread started is recorded
    for (size_t id = 0; id < w->numbered; ++id)
      if (w->running[id]) to_join[joining++] = w->threads[id];
  }
  w->work.notify_all();
  for (size_t i = 0; i < joining; ++i) JoinReaderThread(to_join[i]);
}

}  // namespace

// The caller's side of the window: it feeds listed documents in, and takes verdicts out in order.
struct ReaderPool {
  Window w;
  const VerdictTaker* take = nullptr;
  uint64_t filled = 0;  // slots filled by the caller, published or not
  uint64_t shown = 0;   // the caller's own copy of `w.published`, which it alone changes
  uint64_t head = 0;    // the next verdict to take
  uint64_t looked = 0;  // published slots for which a sleeping reader was last looked for
  bool caller_reads = true;
  bool opened = false;  // the slots are there and the first readers were started
  uint64_t read_by_caller = 0;
  JudgeBuffers buffers;
  ReaderGrowth growth;
  std::chrono::steady_clock::time_point judged;  // when the pace was last judged
};

namespace {

// Judges the pace of the reading when enough reads were timed, and adds readers, or sends the last
// ones added back, as JudgeReaders says. True when readers are to be started.
bool Grow(Window* w, ReaderGrowth* growth, std::chrono::steady_clock::time_point* judged)
    REQUIRES(w->mutex) {
  if (!growth->grows) return false;
  auto now = std::chrono::steady_clock::now();
  ReadingPace pace;
  pace.reads = w->reads;
  pace.slow = w->slow;
  pace.slow_opens = w->slow_opens;
  pace.elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(now - *judged).count();
  pace.readers = Readers(*w);
  GrowthStep step = JudgeReaders(growth, pace);
  if (!step.judged) return false;
  w->reads = w->slow = w->slow_opens = 0;
  *judged = now;
  if (step.allow > 0) {
    w->allowed = step.allow;
    w->to_start = 0;
    w->work.notify_all();  // the readers sent back leave at once, asleep or not
  }
  if (step.deep != 0) {
    w->deep = step.deep > 0;
    // The documents in flight are shared out among the readers there are.
    w->depth = std::clamp<size_t>(w->deepest / std::max<size_t>(Readers(*w), 1), 1, kMostDepth);
    if (w->deep) w->work.notify_all();
  }
  AddReaders(w, step.add);
  w->timing = growth->grows;
  return w->to_start > 0;
}

// While readers may be added, the pace is looked at every few documents even with nothing new.
bool JudgeDue(const ReaderPool& pool) { return pool.growth.grows && pool.head % 16 == 0; }

// Lets the readers see the slots filled so far, and adds readers while that pays. A sleeping reader
// is woken once `wake_at` slots wait unclaimed: while the listing feeds the window, waking a reader
// for every few documents would cost the caller more than those documents' reading saves it.
void Publish(ReaderPool* pool, uint64_t wake_at) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  bool judge = JudgeDue(*pool);
  if (pool->filled == pool->shown && !judge && (wake_at > 1 || pool->looked == pool->shown)) return;
  bool added;
  {
    MutexLock lock(&w->mutex);
    added = Grow(w, &pool->growth, &pool->judged);
    w->published = pool->shown = pool->filled;
    if (w->idle > 0 && w->published - w->claimed >= wake_at) w->work.notify_one();
    // Once the readers were looked at for this many slots, each of them is either busy, and claims
    // another slot before it sleeps, or was woken here.
    if (wake_at == 1) pool->looked = w->published;
  }
  if (added) StartSome(w);
}

// Claims the next published slot for the caller, if any is left. While readers read many documents
// at a time the caller leaves every document to them: its one read at a time would wait behind all
// of theirs, and hold up the listing and the verdicts meanwhile.
bool Claim(Window* w, uint64_t* index) EXCLUDES(w->mutex) {
  MutexLock lock(&w->mutex);
  if (w->claimed == w->published || (w->deep && w->started > 0)) return false;
  *index = w->claimed++;
  return true;
}

// Judges the head again with no reader inside a document, as judging one document after the other
// would find it: another reader may have held it under another listed name.
void JudgeAlone(ReaderPool* pool, Slot* head) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  {
    MutexLock lock(&w->mutex);
    w->paused = true;
    w->caller_waits = true;
    while (w->busy != 0) lock.Wait(&w->ready);
    w->caller_waits = false;
  }
  Judge(*w, head, &pool->buffers);
  ++pool->read_by_caller;
  MutexLock lock(&w->mutex);
  w->paused = false;
  if (w->idle > 0 && w->claimed < w->published) w->work.notify_one();
}

// Waits for the head's verdict from the readers. A caller that leaves the reading to the readers
// judges the head itself when no reader took it within kLongestWait.
void AwaitHead(ReaderPool* pool, Slot* head) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  auto judged = [head] { return head->done.load(std::memory_order_acquire) != 0; };
  MutexLock lock(&w->mutex);
  w->wanted = pool->head;
  w->caller_waits = true;
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  bool waited_long = false;
  while (!judged() && !waited_long) waited_long = !lock.WaitUntil(&w->ready, deadline);
  bool unread = !judged() && w->claimed == pool->head;
  if (!unread)
    while (!judged()) lock.Wait(&w->ready);
  w->caller_waits = false;
  if (unread) {
    // Only a caller that leaves the reading to the readers gets here: no reader took the head. It
    // judges it, and from now on judges like any caller; the counts show it.
    ++w->claimed;
    lock.Unlock();
    pool->caller_reads = true;
    Judge(*w, head, &pool->buffers);
    head->done.store(1, std::memory_order_release);
    ++pool->read_by_caller;
  }
}

// Takes the head's verdict; false when no document is in flight.
bool TakeHead(ReaderPool* pool) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  if (pool->head == pool->filled) return false;
  Slot& head = w->slots[pool->head % w->size];
  // A head already judged needs nobody, unless the pace is due to be judged: the slots filled since
  // the last batch wait for the next.
  if (JudgeDue(*pool) || head.done.load(std::memory_order_acquire) == 0) Publish(pool, 1);
  uint64_t index;
  // Rather than sleep until the head is judged, judge the next unclaimed document here; it is the
  // head itself when no reader has taken it (and always when there is no reader).
  while (pool->caller_reads && head.done.load(std::memory_order_acquire) == 0 && Claim(w, &index)) {
    Slot& slot = w->slots[index % w->size];
    Judge(*w, &slot, &pool->buffers);
    slot.done.store(1, std::memory_order_release);
    ++pool->read_by_caller;
  }
  if (head.done.load(std::memory_order_acquire) == 0) AwaitHead(pool, &head);
  if (head.verdict.refused) JudgeAlone(pool, &head);
  ++pool->head;
  (*pool->take)(head.line, head.verdict);
  return true;
}

void Finish(ReaderPool* pool) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  {
    MutexLock lock(&w->mutex);
    w->published = pool->shown = pool->filled;
    w->listed = true;
  }
  w->work.notify_all();  // readers with nothing left to claim end
  while (TakeHead(pool)) {
  }
}

// Makes the window's slots and starts the first readers.
void Open(ReaderPool* pool) EXCLUDES(pool->w.mutex) {
  pool->w.slots.reset(new Slot[pool->w.size]);
  pool->opened = true;
  StartSome(&pool->w);
}

// Sets the window up. Its slots and its first readers wait for the first listed document, so that
// a data root with nothing to read costs no memory and no thread; a caller that leaves the reading
// to the readers has them started now, and lets them all fall asleep first.
void Start(ReaderPool* pool, const PoolSettings& settings) EXCLUDES(pool->w.mutex) {
  Window* w = &pool->w;
  w->size = std::max<size_t>(settings.window, 1);
  w->slow_read = std::chrono::microseconds(settings.slow_read_us);
  int readers = settings.readers;
  if (readers < 0) {
    readers = FirstReaders(std::thread::hardware_concurrency());
    pool->growth.grows = true;
  }
  pool->caller_reads = settings.caller_reads;
  pool->judged = std::chrono::steady_clock::now();
  // Reading many documents at a time needs the judge's steps and a system that gives queues.
  bool deep = w->steps && settings.deepest > 0 && ReadQueuesExist();
  w->deepest = settings.deepest;
  pool->growth.can_deepen = deep && !settings.deep_now;
  {
    MutexLock lock(&w->mutex);
    w->timing = pool->growth.grows;
    AddReaders(w, static_cast<size_t>(readers));
    w->deep = deep && settings.deep_now;
    w->depth =
        std::clamp<size_t>(settings.deepest / std::max<size_t>(Readers(*w), 1), 1, kMostDepth);
  }
  if (pool->caller_reads) return;
  Open(pool);
  // The first documents listed then need a reader woken, as they do after any pause in the listing.
  MutexLock lock(&w->mutex);
  w->caller_awaits_sleep = true;
  while (!(w->to_start == 0 && w->starting == 0 && static_cast<size_t>(w->idle) == w->started))
    lock.Wait(&w->ready);
  w->caller_awaits_sleep = false;
  // With no reader to leave it to, the caller judges.
  if (w->started == 0) pool->caller_reads = true;
}

}  // namespace

// The caller alone fills slots, and only those no reader can see yet; they are shown to the readers
// a few at a time.
void PoolFeed(ReaderPool* pool, std::string_view line) {
  Window* w = &pool->w;
  if (!pool->opened) Open(pool);
  while (pool->filled - pool->head >= w->size) TakeHead(pool);
  Slot& slot = w->slots[pool->filled % w->size];
  slot.line.assign(line);
  slot.done.store(0, std::memory_order_relaxed);  // published under the lock, after this
  ++pool->filled;
  if (pool->filled - pool->shown >= 8) Publish(pool, kWakeAt);
}

PoolCounts RunReaderPool(const PoolSettings& settings, const DocumentJudge& judge,
                         const VerdictTaker& take, const std::function<void(ReaderPool*)>& list,
                         const JudgeSteps* steps) {
  ReaderPool pool;
  pool.w.judge = &judge;
  pool.w.steps = steps;
  pool.take = &take;
  PoolCounts counts;
  try {
    Start(&pool, settings);
    list(&pool);
    Finish(&pool);
  } catch (const std::bad_alloc&) {
    counts.cut_short = true;
  }
  StopReaders(&pool.w);
  MutexLock lock(&pool.w.mutex);
  counts.read_by_readers = pool.w.read_by_readers;
  counts.read_by_caller = pool.read_by_caller;
  counts.readers_started = pool.w.started;
  counts.read_deep = pool.w.read_deep;
  return counts;
}

int FirstReaders(unsigned hardware_threads) {
  return std::clamp(static_cast<int>(std::min(hardware_threads, 1024u)), 2, kMostFirstReaders);
}

GrowthStep JudgeReaders(ReaderGrowth* growth, const ReadingPace& pace) {
  GrowthStep step;
  int to_judge =
      std::max(kReadsToJudge, 2 * static_cast<int>(std::min<size_t>(pace.readers, 1024)));
  if (!growth->grows || pace.reads < to_judge) return step;
  step.judged = true;
  double per_us = pace.reads / std::max(1.0, static_cast<double>(pace.elapsed_us));
  if (growth->settling) {
    growth->settling = false;
    return step;
  }
  if (growth->pace_before > 0) {  // the change made last is judged
    bool paid = per_us >= 1.25 * growth->pace_before;
    growth->pace_before = 0;
    if (growth->deepening) {
      growth->deepening = false;
      growth->can_deepen = false;
      if (paid) {
        growth->grows = false;
        return step;
      }
      step.deep = -1;
    } else if (!paid) {
      growth->grows = false;
      step.allow = growth->readers_before;
      return step;
    }
  }
  // Reads that are slow while their opens are not wait for the disk: a queue of them serves.
  if (2 * pace.slow >= pace.reads && growth->can_deepen && 2 * pace.slow_opens < pace.slow) {
    step.deep = 1;
    growth->deepening = true;
    growth->pace_before = per_us;
    growth->settling = true;
    return step;
  }
  if (2 * pace.slow >= pace.reads) {
    step.add = kMostReaders - std::min(pace.readers, kMostReaders);
    growth->grows = step.add > 0;
    if (growth->grows) {
      growth->pace_before = per_us;
      growth->readers_before = pace.readers;
      growth->settling = true;
    }
  }
  return step;
}
