#include "dispatch/select_invoices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/text_lines.h"
#include "dispatch/document_listing.h"
#include "platform/console.h"
#include "platform/document_read.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/system_seam.h"

namespace {

// One reader per processor to begin with, 16 at most: on documents in the file cache each read is
// processor work, and more readers than processors only take turns with the caller, which lists,
// orders and prints, and which the whole scan waits for.
constexpr int kFirstReaders = 16;
// Reads that are mostly slow (ScanSettings::slow_read_us) wait for the disk or the network, not for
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
// A caller that leaves the reading to the readers (ScanSettings::caller_reads false) reads the
// head itself after waiting this long for it: only a pool that lost its wake-ups waits that long.
constexpr auto kLongestWait = std::chrono::seconds(30);

// Whether the document named by `line` was issued on or after `cut_off`. Only the first bytes of
// its issue date can decide that, so no more of it is kept. `refused` tells an open that another
// holder (perhaps another reader here: a document can be listed under two names) or the lack of a
// free handle refused. `error` gets why a document could not be opened or read (75 for a failed
// read, with the system's code), else none.
bool DocumentSelected(const std::string& line, const std::string& cut_off, BlockSizes blocks,
                      std::string* buffer, std::string* issued, bool* refused, Error* error) {
  issued->clear();
  OwnedFile file;
  *error = Seam().document_open(line, FileAccess::kRead, FileCreate::kOpenExisting,
                                FileShare::kExclusive, file.put());
  *refused = *error == kErrAccessDenied || *error == kErrTooManyFiles;
  Error read_error;
  if (*error == kErrNone && !ReadElementText(file.get(), "IssueDate", cut_off.size() + 1, blocks,
                                             buffer, issued, &read_error))
    *error = PathAccessError(read_error.system);
  return std::string_view(*issued) >= std::string_view(cut_off);
}

struct Slot {
  std::string line;  // written by the caller before the slot is published
  bool selected = false;
  bool refused = false;
  Error error;
  // 1 once read. Whoever read the document stores it with release after the fields above, and
  // the caller loads it with acquire before it looks at them, with or without the lock: this
  // handshake hands the answer over. The caller alone stores 0, before it publishes the slot.
  std::atomic<uint32_t> done{0};
};

// The listed documents in flight. The caller reads the listing into the slots and takes the results
// from the head in order; readers claim the slots in order and read their documents. Every field
// below `mutex` is guarded by it, except where its comment says otherwise: a reader takes the lock
// once per document, to hand the last one back and claim the next, which costs little next to the
// five system calls a document takes.
struct Window {
  // Set before the readers start, and only read afterwards.
  std::unique_ptr<Slot[]> slots;
  size_t size = 0;
  std::string cut_off;
  BlockSizes blocks;
  std::chrono::microseconds slow_read{0};

  std::mutex mutex;
  std::condition_variable work;   // readers wait here for a slot
  std::condition_variable ready;  // the caller waits here for the head's result, or for no reader
                                  // to be inside a document
  uint64_t claimed = 0;           // the next slot to read
  uint64_t published = 0;  // slots filled by the caller and shown to the readers; the caller, its
                           // only writer, reads it without the lock
  bool closing = false;
  bool listed = false;               // every listed document is published
  bool paused = false;               // readers take no slot: the caller reads a document alone
  bool caller_waits = false;         // the caller sleeps on `ready`
  bool caller_awaits_sleep = false;  // until every reader sleeps (ScanSettings::caller_reads)
  uint64_t wanted = UINT64_MAX;      // the slot whose reading ends the caller's sleep
  int busy = 0;                      // readers inside a document
  size_t allowed = SIZE_MAX;         // readers numbered from this on stay out: they did not pay
  int idle = 0;                      // readers asleep on `work`
  bool timing = false;               // readers time their reads, while readers may be added
  int reads = 0;                     // timed reads since the pace was last judged
  int slow = 0;                      // and how many of them were slow
  uint64_t read_by_readers = 0;

  // The reader threads. A reader is numbered when its start is decided, and the thread that starts
  // it (the caller, or a reader) records it. Each reader starts two more before it reads while
  // some are still to be started, so that a hundred start in the time of a few thread starts and
  // the caller lists on meanwhile.
  std::unique_ptr<ReaderThread[]> threads;  // kMostReaders of them, set before the readers start
  std::unique_ptr<bool[]> running;          // whether threads[i] was started
  size_t numbered = 0;                      // readers whose start was decided
  size_t to_start = 0;                      // readers still to be started
  size_t starting = 0;                      // numbered readers whose thread is being started
  size_t started = 0;                       // reader threads started
};

// The readers there are or will be. Under the lock.
size_t Readers(const Window& w) { return w.started + w.starting + w.to_start; }

void Judge(Window* w, Slot* slot, std::string* buffer, std::string* issued) {
  try {
    slot->selected = DocumentSelected(slot->line, w->cut_off, w->blocks, buffer, issued,
                                      &slot->refused, &slot->error);
  } catch (const std::bad_alloc&) {  // the document counts as unreadable
    slot->selected = slot->refused = false;
    slot->error = kErrPathAccess;
  }
}

// Whether reader `id` has a slot to claim. Under the lock.
bool CanClaim(const Window& w, size_t id) {
  return w.claimed < w.published && !w.paused && !w.closing && id < w.allowed;
}

// Reader number `id` (0 for the first). A reader holds the lock except while it reads a document.
void Read(Window* w, size_t id) {
  std::string buffer, issued;
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    bool slept = false;
    while (!CanClaim(*w, id)) {
      // A reader sent back out (it did not pay) ends here: it would only take the wake-ups meant
      // for the others. So does every reader once the whole listing was claimed: its thread ends
      // while the last documents are read.
      if (w->closing || id >= w->allowed || (w->listed && w->claimed == w->published)) return;
      ++w->idle;
      if (w->caller_awaits_sleep) w->ready.notify_one();
      w->work.wait(lock);
      --w->idle;
      slept = true;
    }
    uint64_t index = w->claimed++;
    ++w->busy;
    bool timing = w->timing;
    // The caller, which lists the documents and takes the results, wakes one reader for each batch
    // it publishes; a reader it woke wakes the next while more slots wait.
    if (slept && w->idle > 0 && w->published - w->claimed > 1) w->work.notify_one();
    lock.unlock();

    Slot& slot = w->slots[index % w->size];
    bool slow = false;
    if (timing) {
      auto start = std::chrono::steady_clock::now();
      Judge(w, &slot, &buffer, &issued);
      slow = std::chrono::steady_clock::now() - start > w->slow_read;
    } else {
      Judge(w, &slot, &buffer, &issued);
    }

    lock.lock();
    slot.done.store(1, std::memory_order_release);
    --w->busy;
    ++w->read_by_readers;
    if (timing) {
      ++w->reads;
      w->slow += slow;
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
// none is started any more (with none at all, the caller reads every document itself).
void StartSome(Window* w) {
  for (int i = 0; i < 2; ++i) {
    size_t id;
    {
      std::lock_guard<std::mutex> lock(w->mutex);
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
    std::lock_guard<std::mutex> lock(w->mutex);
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

// Under the lock: `wanted` more readers are to be started (StartSome, from the caller, after the
// lock).
void AddReaders(Window* w, size_t wanted) {
  w->to_start += std::min(wanted, kMostReaders - std::min(Readers(*w), kMostReaders));
}

void StopReaders(Window* w) {
  {
    std::unique_lock<std::mutex> lock(w->mutex);
    w->closing = true;
    w->to_start = 0;
    w->ready.wait(lock, [w] { return w->starting == 0; });  // every thread started is recorded
  }
  w->work.notify_all();
  for (size_t id = 0; id < w->numbered; ++id)
    if (w->running[id]) JoinReaderThread(w->threads[id]);
}

// The list file and the console, fed the selected documents in listing order. The list file's
// lines are written in one place, in blocks.
struct Output {
  FileHandle list = kNoFile;
  Error list_error;      // of the creation, or of the first write that failed
  std::string selected;  // list lines not yet written
  SelectionReport* report = nullptr;
};

void CreateList(Output* out, const std::string& list_path) {
  out->list_error = FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways,
                             FileShare::kExclusive, &out->list);
  if (out->list_error == kErrNone && out->report)
    out->report->list_identity = FileIdentityOf(out->list);
}

// A list file that missed a write is not written again: it is known to be incomplete.
void WriteList(Output* out) {
  if (out->list != kNoFile && out->list_error == kErrNone && !out->selected.empty())
    out->list_error = FileWrite(out->list, out->selected);
  out->selected.clear();
}

void CloseList(Output* out) {
  WriteList(out);
  FileClose(out->list);
  out->list = kNoFile;
  if (out->report) out->report->list_error = out->list_error;
}

void Show(Output* out, const std::string& line) {
  ConsoleColumnOne();
  ConsolePrint(line);
  ConsoleZone();
  if (out->list == kNoFile || out->list_error != kErrNone) return;
  out->selected.append(line).append("\r\n");
  if (out->selected.size() >= 64 * 1024) WriteList(out);
}

// The caller's side of the window: it feeds listed documents in, and takes results out in order.
struct Scan {
  Window w;
  Output out;
  uint64_t filled = 0;  // slots filled by the caller, published or not
  uint64_t head = 0;    // the next result to take
  uint64_t looked = 0;  // published slots for which a sleeping reader was last looked for
  bool caller_reads = true;
  uint64_t read_by_caller = 0;
  std::string buffer, issued;
  ReaderGrowth growth;
  std::chrono::steady_clock::time_point judged;  // when the pace was last judged
};

// Under the lock: judges the pace of the reading when enough reads were timed, and adds readers,
// or sends the last ones added back, as JudgeReaders says. True when readers are to be started.
bool Grow(Scan* scan) {
  Window* w = &scan->w;
  if (!scan->growth.grows) return false;
  auto now = std::chrono::steady_clock::now();
  ReadingPace pace;
  pace.reads = w->reads;
  pace.slow = w->slow;
  pace.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(now - scan->judged).count();
  pace.readers = Readers(*w);
  GrowthStep step = JudgeReaders(&scan->growth, pace);
  if (!step.judged) return false;
  w->reads = w->slow = 0;
  scan->judged = now;
  if (step.allow > 0) {
    w->allowed = step.allow;
    w->to_start = 0;
    w->work.notify_all();  // the readers sent back leave at once, asleep or not
  }
  AddReaders(w, step.add);
  w->timing = scan->growth.grows;
  return w->to_start > 0;
}

// While readers may be added, the pace is looked at every few documents even with nothing new.
bool JudgeDue(const Scan& scan) { return scan.growth.grows && scan.head % 16 == 0; }

// Lets the readers see the slots filled so far, and adds readers while that pays. A sleeping reader
// is woken once `wake_at` slots wait unclaimed: while the listing feeds the window, waking a reader
// for every few documents would cost the caller more than those documents' reading saves it.
void Publish(Scan* scan, uint64_t wake_at) {
  Window* w = &scan->w;
  bool judge = JudgeDue(*scan);
  if (scan->filled == w->published && !judge && (wake_at > 1 || scan->looked == w->published))
    return;
  bool added;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    added = Grow(scan);
    w->published = scan->filled;
    if (w->idle > 0 && w->published - w->claimed >= wake_at) w->work.notify_one();
    // Once the readers were looked at for this many slots, each of them is either busy, and claims
    // another slot before it sleeps, or was woken here.
    if (wake_at == 1) scan->looked = w->published;
  }
  if (added) StartSome(w);
}

// Claims the next published slot for the caller, if any is left.
bool Claim(Window* w, uint64_t* index) {
  std::lock_guard<std::mutex> lock(w->mutex);
  if (w->claimed == w->published) return false;
  *index = w->claimed++;
  return true;
}

// Reads the head again with no reader inside a document, as the one-at-a-time scan would find it:
// another reader may have held it under another listed name.
void ReadAlone(Scan* scan, Slot* head) {
  Window* w = &scan->w;
  {
    std::unique_lock<std::mutex> lock(w->mutex);
    w->paused = true;
    w->caller_waits = true;
    w->ready.wait(lock, [w] { return w->busy == 0; });
    w->caller_waits = false;
  }
  Judge(w, head, &scan->buffer, &scan->issued);
  ++scan->read_by_caller;
  std::lock_guard<std::mutex> lock(w->mutex);
  w->paused = false;
  if (w->idle > 0 && w->claimed < w->published) w->work.notify_one();
}

// Takes the head's result, and shows it when selected; false when no document is in flight.
bool TakeHead(Scan* scan) {
  Window* w = &scan->w;
  if (scan->head == scan->filled) return false;
  Slot& head = w->slots[scan->head % w->size];
  // A head already read needs nobody, unless the pace is due to be judged: the slots filled since
  // the last batch wait for the next.
  if (JudgeDue(*scan) || head.done.load(std::memory_order_acquire) == 0) Publish(scan, 1);
  uint64_t index;
  // Rather than sleep until the head is read, read the next unclaimed document here; it is the
  // head itself when no reader has taken it (and always when there is no reader).
  while (scan->caller_reads && head.done.load(std::memory_order_acquire) == 0 && Claim(w, &index)) {
    Slot& slot = w->slots[index % w->size];
    Judge(w, &slot, &scan->buffer, &scan->issued);
    slot.done.store(1, std::memory_order_release);
    ++scan->read_by_caller;
  }
  if (head.done.load(std::memory_order_acquire) == 0) {
    auto read = [&head] { return head.done.load(std::memory_order_acquire) != 0; };
    std::unique_lock<std::mutex> lock(w->mutex);
    w->wanted = scan->head;
    w->caller_waits = true;
    bool unread = !w->ready.wait_for(lock, kLongestWait, read) && w->claimed == scan->head;
    if (!unread) w->ready.wait(lock, read);
    w->caller_waits = false;
    if (unread) {
      // Only a caller that leaves the reading to the readers gets here: no reader took the head.
      // It reads it, and from now on reads like any caller; the counts show it.
      ++w->claimed;
      lock.unlock();
      scan->caller_reads = true;
      Judge(w, &head, &scan->buffer, &scan->issued);
      head.done.store(1, std::memory_order_release);
      ++scan->read_by_caller;
    }
  }
  if (head.refused) ReadAlone(scan, &head);
  ++scan->head;
  if (head.selected) Show(&scan->out, head.line);
  if (scan->out.report) {
    if (head.selected) ++scan->out.report->selected;
    if (head.error != kErrNone) scan->out.report->unread.push_back({head.line, head.error});
  }
  return true;
}

// Puts a listed document into the window, after taking results from the head while it is full.
// The caller alone fills slots, and only those no reader can see yet; they are shown to the
// readers a few at a time.
void Feed(Scan* scan, std::string_view line) {
  Window* w = &scan->w;
  while (scan->filled - scan->head >= w->size) TakeHead(scan);
  Slot& slot = w->slots[scan->filled % w->size];
  slot.line.assign(line);
  slot.done.store(0, std::memory_order_relaxed);  // published under the lock, after this
  ++scan->filled;
  if (scan->filled - w->published >= 8) Publish(scan, kWakeAt);
}

void Finish(Scan* scan) {
  Window* w = &scan->w;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->published = scan->filled;
    w->listed = true;
  }
  w->work.notify_all();  // readers with nothing left to claim end
  while (TakeHead(scan)) {
  }
}

// Runs `feed` (which calls Feed for each listed document) over a window and its readers, then takes
// the remaining results. The list file is created or emptied first.
template <typename Feeder>
void RunScan(const std::string& list_path, const std::string& cut_off, const ScanSettings& settings,
             SelectionReport* report, Feeder feed) {
  Scan scan;
  scan.out.report = report;
  CreateList(&scan.out, list_path);
  try {
    scan.w.size = std::max<size_t>(settings.window, 1);
    scan.w.slots.reset(new Slot[scan.w.size]);
    scan.w.cut_off = cut_off;
    scan.w.blocks = settings.blocks;
    scan.w.slow_read = std::chrono::microseconds(settings.slow_read_us);
    int readers = settings.readers;
    if (readers < 0) {
      readers = FirstReaders(std::thread::hardware_concurrency());
      scan.growth.grows = true;
    }
    scan.w.timing = scan.growth.grows;
    scan.caller_reads = settings.caller_reads;
    scan.w.threads.reset(new ReaderThread[kMostReaders]);
    scan.w.running.reset(new bool[kMostReaders]());
    scan.judged = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(scan.w.mutex);
      AddReaders(&scan.w, static_cast<size_t>(readers));
    }
    StartSome(&scan.w);
    if (!scan.caller_reads) {
      // A caller that leaves the reading to the readers lets them all fall asleep first: the
      // first documents listed then need a reader woken, as they do after any pause in the listing.
      Window* w = &scan.w;
      std::unique_lock<std::mutex> lock(w->mutex);
      w->caller_awaits_sleep = true;
      w->ready.wait(lock, [w] {
        return w->to_start == 0 && w->starting == 0 && static_cast<size_t>(w->idle) == w->started;
      });
      w->caller_awaits_sleep = false;
      // With no reader to leave it to, the caller reads.
      if (w->started == 0) scan.caller_reads = true;
    }
    feed(&scan);
    Finish(&scan);
  } catch (const std::bad_alloc&) {  // the scan ends here, and the list file misses documents
    if (scan.out.list_error == kErrNone) scan.out.list_error = kErrPathAccess;
  }
  if (scan.w.threads) StopReaders(&scan.w);
  if (report) {
    report->read_by_readers = scan.w.read_by_readers;
    report->read_by_caller = scan.read_by_caller;
    report->readers_started = scan.w.started;
  }
  ConsoleNewLine();
  CloseList(&scan.out);
}

}  // namespace

int FirstReaders(unsigned hardware_threads) {
  return std::clamp(static_cast<int>(std::min(hardware_threads, 1024u)), 2, kFirstReaders);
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
  if (growth->pace_before > 0) {  // the readers added last are judged
    growth->grows = per_us >= 1.25 * growth->pace_before;
    growth->pace_before = 0;
    if (!growth->grows) {
      step.allow = growth->readers_before;
      return step;
    }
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

void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off, const ScanSettings& settings,
                 SelectionReport* report) {
  OwnedFile listing;
  // A listing that cannot be opened gives no line: nothing is selected.
  (void)FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                 listing.put());
  RunScan(list_path, cut_off, settings, report, [&listing](Scan* scan) {
    LineReader reader;
    LineReaderStart(&reader, listing.get());
    std::string line;
    while (ReadLine(&reader, &line)) Feed(scan, line);
  });
}

void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off,
                    SelectionReport* report, const ScanSettings& settings) {
  // Each document goes to the readers as soon as the listing has it. The listing ends quietly when
  // memory runs out, so a failure here is kept rather than thrown through it.
  RunScan(list_path, cut_off, settings, report, [&](Scan* scan) {
    bool failed = false;
    MakeDocumentListing(data_root, listing_path, report ? &report->listing : nullptr,
                        [scan, &failed](std::string_view path) {
                          if (failed) return;
                          try {
                            Feed(scan, path);
                          } catch (const std::bad_alloc&) {
                            failed = true;
                          }
                        });
    if (failed) throw std::bad_alloc();
  });
}
