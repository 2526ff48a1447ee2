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
#include <system_error>
#include <thread>
#include <vector>

#include "common/text_lines.h"
#include "dispatch/document_listing.h"
#include "platform/console.h"
#include "platform/document_read.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace {

constexpr int kFirstReaders = 16;  // at most, to begin with
// Reads that are mostly slow (ScanSettings::slow_read_us) wait for the disk or the network, not for
// a processor: while they are, more readers are started, up to kMostReaders, so that more opens are
// in flight (a network share answers each open after a round trip). A few slow reads among fast
// ones are readers that lost their processor on a busy machine, where more readers only add work.
// Each time, as many are added as there are (16, 32, 64, 128). Readers stop being added once the
// last ones did not speed the reading up by a quarter (a server that answers one open at a time is
// slow however many wait for it). The pace is judged over at least kReadsToJudge reads, and two for
// each reader, and not over the reads that finish while readers just added wait for their first:
// those reads only show the readers there were before.
constexpr int kReadsToJudge = 32;
constexpr size_t kMostReaders = 128;
constexpr uint64_t kWakeAt = 32;  // unclaimed documents for which the listing wakes a reader

// Whether the document named by `line` was issued on or after `cut_off`. Only the first bytes of
// its issue date can decide that, so no more of it is kept. `refused` tells an open that another
// holder (perhaps another reader here: a document can be listed under two names) or the lack of a
// free handle refused. `error` gets the error number of a document that could not be opened or
// read (75 for a failed read), else 0.
bool DocumentSelected(const std::string& line, const std::string& cut_off, BlockSizes blocks,
                      std::string* buffer, std::string* issued, bool* refused, int16_t* error) {
  issued->clear();
  OwnedFile file;
  *error = DocumentOpen(line, file.put());
  *refused = *error == kErrAccessDenied || *error == kErrTooManyFiles;
  if (*error == kErrNone &&
      !ReadElementText(file.get(), "IssueDate", cut_off.size() + 1, blocks, buffer, issued))
    *error = kErrPathAccess;
  return std::string_view(*issued) >= std::string_view(cut_off);
}

struct Slot {
  std::string line;
  bool selected = false;
  bool refused = false;
  int16_t error = 0;
  int32_t system_error = 0;
  std::atomic<uint32_t> done{0};  // 1 once read; the fields above are then the reader's answer
};

// The listed documents in flight. The caller reads the listing into the slots and takes the results
// from the head in order; readers claim the slots in order and read their documents. A document is
// claimed and handed back without the lock: the lock only guards the readers' sleep, so that a
// reader with nothing to do sleeps until the caller publishes more slots, pauses or closes.
struct Window {
  std::mutex mutex;
  std::condition_variable work;   // readers wait here for a slot
  std::condition_variable ready;  // the caller waits here for the head's result, or for no reader
                                  // to be busy
  std::unique_ptr<Slot[]> slots;
  size_t size = 0;
  std::atomic<uint64_t> claimed{0};    // the next slot for a reader
  std::atomic<uint64_t> published{0};  // slots filled by the caller and shown to the readers
  std::atomic<bool> closing{false};
  std::atomic<bool> paused{false};   // readers take no slot: the caller reads a document alone
  std::atomic<bool> waiting{false};  // the caller sleeps in WaitUntil
  std::atomic<uint64_t> wanted{UINT64_MAX};  // the slot whose reading ends the caller's sleep
  std::atomic<int> busy{0};                  // readers inside a document, or about to claim one
  std::atomic<size_t> allowed{
      SIZE_MAX};             // readers numbered from this on stay out: they did not pay
  std::atomic<int> idle{0};  // readers asleep, or about to be; changed under the lock
  // The pace, kept apart from what every claim touches, and only while readers may be added.
  alignas(64) std::atomic<bool> timing{false};
  std::atomic<int> reads{0};  // reads since the pace was last judged
  std::atomic<int> slow{0};   // and how many of them were slow
  std::chrono::microseconds slow_read{0};
  std::string cut_off;
  BlockSizes blocks;
};

void Judge(Window* w, Slot* slot, std::string* buffer, std::string* issued) {
  try {
    slot->selected = DocumentSelected(slot->line, w->cut_off, w->blocks, buffer, issued,
                                      &slot->refused, &slot->error);
    slot->system_error = slot->error == kErrNone ? 0 : LastSystemError();
  } catch (const std::bad_alloc&) {  // the document counts as unreadable
    slot->selected = slot->refused = false;
    slot->error = kErrPathAccess;
    slot->system_error = 0;
  }
}

// Claims the next published slot, if any is left.
bool Claim(Window* w, uint64_t* index) {
  uint64_t next = w->claimed.load();
  while (next < w->published.load())
    if (w->claimed.compare_exchange_weak(next, next + 1)) {
      *index = next;
      return true;
    }
  return false;
}

// Whether reader `id` has a slot to claim. Under the lock, as everything that ends a reader's sleep
// is changed under it.
bool CanClaim(Window* w, size_t id) {
  return w->claimed.load() < w->published.load() && !w->paused.load() &&
         id < w->allowed.load(std::memory_order_relaxed);
}

// Wakes the caller if it sleeps in WaitUntil; called after changing what it waits for.
void WakeCaller(Window* w) {
  if (!w->waiting.load()) return;
  std::lock_guard<std::mutex> lock(w->mutex);
  w->ready.notify_one();
}

// Leaves the busy count; the caller may be waiting for it to reach 0.
void LeaveBusy(Window* w) {
  if (w->busy.fetch_sub(1) == 1 && w->paused.load()) WakeCaller(w);
}

// Wakes one sleeping reader, if there is one. Whoever publishes slots (or lets readers claim them
// again) has changed that first, so that a reader about to sleep either sees the change or is
// counted idle here.
void WakeOne(Window* w) {
  if (w->idle.load() == 0) return;
  std::lock_guard<std::mutex> lock(w->mutex);
  w->work.notify_one();
}

// Sleeps until reader `id` may claim a slot; false when the scan closes, or the reader is no
// longer allowed in, instead. A reader woken
// while more slots wait wakes the next one: the caller, which lists the documents and takes the
// results, wakes only one reader for each batch it publishes.
bool Sleep(Window* w, size_t id) {
  {
    std::unique_lock<std::mutex> lock(w->mutex);
    w->idle.fetch_add(1);
    // A reader sent back out (it did not pay) ends here: it would only take the wake-ups meant for
    // the others.
    while (!CanClaim(w, id) && !w->closing.load() &&
           id < w->allowed.load(std::memory_order_relaxed))
      w->work.wait(lock);
    w->idle.fetch_sub(1);
    if (!CanClaim(w, id)) return false;
  }
  if (w->published.load() - w->claimed.load() > 1) WakeOne(w);
  return true;
}

// Reader number `id` (0 for the first).
void Read(Window* w, size_t id) {
  std::string buffer, issued;
  for (;;) {
    // Counted busy before looking at `paused`: the caller, which sets `paused` and then waits for
    // no reader to be busy, cannot miss a reader about to claim.
    w->busy.fetch_add(1);
    uint64_t index;
    if (w->paused.load() || id >= w->allowed.load(std::memory_order_relaxed) || !Claim(w, &index)) {
      LeaveBusy(w);
      if (!Sleep(w, id)) return;
      continue;
    }
    Slot& slot = w->slots[index % w->size];
    if (w->timing.load(std::memory_order_relaxed)) {
      auto start = std::chrono::steady_clock::now();
      Judge(w, &slot, &buffer, &issued);
      bool slow = std::chrono::steady_clock::now() - start > w->slow_read;
      w->reads.fetch_add(1, std::memory_order_relaxed);
      if (slow) w->slow.fetch_add(1, std::memory_order_relaxed);
    } else {
      Judge(w, &slot, &buffer, &issued);
    }
    slot.done.store(1);
    LeaveBusy(w);
    if (index == w->wanted.load()) WakeCaller(w);
  }
}

// Starts `wanted` more readers, as many as the system gives; with none, the caller reads every
// document itself, one after the other.
void StartReaders(Window* w, int wanted, std::vector<std::thread>* readers) {
  try {
    for (int i = 0; i < wanted; ++i) readers->emplace_back(Read, w, readers->size());
  } catch (const std::system_error&) {  // the system gives no more threads
  } catch (const std::bad_alloc&) {
  }
}

void StopReaders(Window* w, std::vector<std::thread>* readers) {
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->closing = true;
  }
  w->work.notify_all();
  for (std::thread& reader : *readers) reader.join();
  readers->clear();
}

// The list file and the console, fed the selected documents in listing order. The list file's
// lines are written in one place, in blocks.
struct Output {
  FileHandle list = kNoFile;
  int16_t list_error = 0;  // of the creation, or of the first write that failed
  int32_t list_system_error = 0;
  std::string selected;  // list lines not yet written
  SelectionReport* report = nullptr;
};

void CreateList(Output* out, const std::string& list_path) {
  out->list_error = FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways,
                             FileShare::kExclusive, &out->list);
  if (out->list_error != kErrNone)
    out->list_system_error = LastSystemError();
  else if (out->report)
    out->report->list_identity = FileIdentityOf(out->list);
}

// A list file that missed a write is not written again: it is known to be incomplete.
void WriteList(Output* out) {
  if (out->list != kNoFile && out->list_error == kErrNone && !out->selected.empty())
    out->list_error = FileWrite(out->list, out->selected);
  if (out->list_error != kErrNone) out->list_system_error = LastSystemError();
  out->selected.clear();
}

void CloseList(Output* out) {
  WriteList(out);
  FileClose(out->list);
  out->list = kNoFile;
  if (out->report) {
    out->report->list_error = out->list_error;
    out->report->list_system_error = out->list_system_error;
  }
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
  std::string buffer, issued;
  std::vector<std::thread> readers;
  bool grows = false;                            // more readers may be added while reads are slow
  std::chrono::steady_clock::time_point judged;  // when the pace was last judged
  double pace_before = 0;  // reads per microsecond before readers were last added; 0: judged since
  bool settling = false;   // readers were just added: the next reads do not show their pace
  size_t readers_before = 0;
};

// The reads after which the pace is judged again.
int ReadsToJudge(const Scan& scan) {
  size_t readers = std::min(scan.readers.size(), scan.w.allowed.load(std::memory_order_relaxed));
  return std::max(kReadsToJudge, 2 * static_cast<int>(readers));
}

// Lets only the first `readers` in; the others, asleep or not, leave at once, so that none of them
// takes a wake-up meant for a reader that stays.
void SendBack(Window* w, size_t readers) {
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->allowed = readers;
  }
  w->work.notify_all();
}

// Adds readers while most reads are slow and the last ones added paid.
void Grow(Scan* scan) {
  Window* w = &scan->w;
  if (!scan->grows || w->reads.load(std::memory_order_relaxed) < ReadsToJudge(*scan)) return;
  int reads = w->reads.exchange(0), slow = w->slow.exchange(0);
  auto now = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - scan->judged);
  double pace = reads / std::max(1.0, static_cast<double>(elapsed.count()));
  scan->judged = now;
  if (scan->settling) {
    scan->settling = false;
  } else if (scan->pace_before > 0) {
    scan->grows = pace >= 1.25 * scan->pace_before;
    if (!scan->grows) SendBack(w, scan->readers_before);
    scan->pace_before = 0;
  } else if (2 * slow >= reads) {
    size_t more = std::min(scan->readers.size(), kMostReaders - scan->readers.size());
    scan->grows = more > 0;
    if (scan->grows) {
      scan->pace_before = pace;
      scan->readers_before = scan->readers.size();
      StartReaders(w, static_cast<int>(more), &scan->readers);
      scan->settling = true;
    }
  }
  w->timing.store(scan->grows, std::memory_order_relaxed);
}

// Lets the readers see the slots filled so far, and adds readers while that pays. A sleeping reader
// is woken once `wake_at` slots wait unclaimed: while the listing feeds the window, waking a reader
// for every few documents would cost the caller more than those documents' reading saves it.
void Publish(Scan* scan, uint64_t wake_at) {
  Window* w = &scan->w;
  Grow(scan);
  if (scan->filled != w->published.load()) w->published = scan->filled;
  if (scan->filled - w->claimed.load() >= wake_at) WakeOne(w);
}

// Sleeps until `done` holds. A reader that changes what it looks at afterwards calls Wake when
// `waiting` is set: either that reader sees `waiting`, or this check, made under the lock, sees the
// change. (A condition variable rather than the atomics' own wait: some C++ libraries' wait, where
// the system has no futex, can miss a notify.)
template <typename Done>
void WaitUntil(Window* w, Done done) {
  if (done()) return;
  std::unique_lock<std::mutex> lock(w->mutex);
  w->waiting = true;
  w->ready.wait(lock, done);
  w->waiting = false;
}

// Takes the head's result, and shows it when selected; false when no document is in flight.
bool TakeHead(Scan* scan) {
  Window* w = &scan->w;
  Publish(scan, 1);
  if (scan->head == scan->filled) return false;
  Slot& head = w->slots[scan->head % w->size];
  uint64_t index;
  // Rather than sleep until the head is read, read the next unclaimed document here; it is the
  // head itself when no reader has taken it (and always when there is no reader).
  while (head.done.load() == 0 && Claim(w, &index)) {
    Slot& slot = w->slots[index % w->size];
    Judge(w, &slot, &scan->buffer, &scan->issued);
    slot.done.store(1);
  }
  w->wanted = scan->head;  // before WaitUntil sets `waiting`
  WaitUntil(w, [&head] { return head.done.load() != 0; });
  if (head.refused) {
    // Read it again with no reader inside a document, as the one-at-a-time scan would find it.
    w->paused = true;
    WaitUntil(w, [w] { return w->busy.load() == 0; });
    Judge(w, &head, &scan->buffer, &scan->issued);
    w->paused = false;
    WakeOne(w);
  }
  ++scan->head;
  if (head.selected) Show(&scan->out, head.line);
  if (scan->out.report) {
    if (head.selected) ++scan->out.report->selected;
    if (head.error != kErrNone)
      scan->out.report->unread.push_back({head.line, head.error, head.system_error});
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
  slot.done.store(0, std::memory_order_relaxed);
  ++scan->filled;
  if (scan->filled - w->published.load(std::memory_order_relaxed) >= 8) Publish(scan, kWakeAt);
}

void Finish(Scan* scan) {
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
      unsigned hardware = std::thread::hardware_concurrency();
      readers = std::clamp(static_cast<int>(hardware) * 2, 2, kFirstReaders);
      scan.grows = true;
    }
    scan.w.timing = scan.grows;
    scan.readers.reserve(kMostReaders);
    if (readers > 0) PrepareReaderThreads();
    scan.judged = std::chrono::steady_clock::now();
    StartReaders(&scan.w, readers, &scan.readers);
    feed(&scan);
    Finish(&scan);
  } catch (const std::bad_alloc&) {  // the scan ends here, and the list file misses documents
    if (scan.out.list_error == kErrNone) scan.out.list_error = kErrPathAccess;
  }
  StopReaders(&scan.w, &scan.readers);
  ConsoleNewLine();
  CloseList(&scan.out);
}

}  // namespace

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
