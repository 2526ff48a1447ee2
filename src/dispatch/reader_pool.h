// The selection's readers: a pool of threads that judges listed documents several at a time, while
// its caller goes on listing them, and hands the verdicts back strictly in listing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/document_read.h"
#include "platform/files.h"
#include "platform/system_error.h"

// How the pool reads. Only tests and benchmarks change it (through ScanSettings).
struct PoolSettings {
  // Reading threads besides the caller's. -1: FirstReaders's count to begin with, and more, up to
  // 128, while documents take long to read (JudgeReaders). 0: the caller judges one document after
  // the other, as it does when the system gives no thread.
  int readers = -1;
  // A judgement that takes longer than this many microseconds counts as slow, for adding readers.
  int64_t slow_read_us = 200;
  // Listed documents in flight, judged or waiting to be taken in order: room for the readers to
  // run ahead of one that waits.
  size_t window = 4096;
  // False leaves every document to the readers, and lets them all fall asleep before the first is
  // listed: the caller judges one only when no reader could be started, or when a reader was
  // refused it, or when it waited 30 s for it (which only a pool that lost its wake-ups does), and
  // from then on judges like any caller. So a test can see the pool do the work.
  bool caller_reads = true;
  // Documents in flight at most over all readers once they read many at a time (a reader's own
  // queue of reads, where the system gives one and the judge comes in steps): when most reads are
  // slow, the readers first try that, and keep it where it speeds the reading up by a quarter. 0:
  // never. `deep_now` has them read so from the first document (tests).
  size_t deepest = 128;
  bool deep_now = false;
};

// What the judge says of one listed document.
struct Verdict {
  bool selected = false;
  // Another holder (perhaps another reader: a document can be listed under two names) or the lack
  // of a free handle refused the document: the pool judges it again with no reader inside one, as
  // judging one document after the other would find it.
  bool refused = false;
  Error error;  // why the document could not be judged, else none
};

// Buffers a reader keeps from one document to the next, for its judge's use.
struct JudgeBuffers {
  std::string block, text;
};

// Judges the listed document `line`. Called on several threads at once; throws nothing.
using DocumentJudge = std::function<Verdict(const std::string& line, JudgeBuffers* buffers)>;

// The same judge in two steps, for a reader that keeps the first reads of many documents in flight
// at once: `open` opens the document and readies `buffers->block` for its first read, of
// `first_read` bytes at its start (kNoFile when the verdict is known without reading: it is then in
// `*verdict`); `finish` judges the open document from that read (`read.read` false: not made yet),
// reading on where it must, and closes it. Called on several threads at once; throw nothing.
struct JudgeSteps {
  std::function<FileHandle(const std::string& line, JudgeBuffers* buffers, Verdict* verdict)> open;
  std::function<Verdict(FileHandle file, const ReadDone& read, JudgeBuffers* buffers)> finish;
  size_t first_read = 4096;
};
// Takes each verdict, on the caller's thread and in listing order.
using VerdictTaker = std::function<void(const std::string& line, const Verdict& verdict)>;

// The caller's side of a running pool.
struct ReaderPool;

// Hands the listed document `line` to the pool, after taking verdicts from the head of the listing
// while the window is full. Called by the lister of RunReaderPool only.
void PoolFeed(ReaderPool* pool, std::string_view line);

// Who judged the documents, and whether the pool ran to its end.
struct PoolCounts {
  uint64_t read_by_readers = 0;
  // A document a reader was refused counts twice, as the caller judges it again alone.
  uint64_t read_by_caller = 0;
  size_t readers_started = 0;  // reader threads started, those added while reads were slow included
  uint64_t read_deep = 0;      // documents readers judged while reading many at a time
  bool cut_short = false;      // memory ran out: the verdicts stopped somewhere along the listing
};

// Starts the readers, calls `list` (which calls PoolFeed for each listed document, in order), and
// takes the verdicts left after it; every verdict goes to `take`, in listing order. The readers
// have ended when it returns. Memory running out, in the pool or in `list` or `take`, ends it
// early. With `steps`, the readers may read many documents at a time (PoolSettings::deepest).
PoolCounts RunReaderPool(const PoolSettings& settings, const DocumentJudge& judge,
                         const VerdictTaker& take, const std::function<void(ReaderPool*)>& list,
                         const JudgeSteps* steps = nullptr);

// How many readers a pool starts with, on a machine with `hardware_threads` (0: unknown): one per
// thread, 2 to 16.
int FirstReaders(unsigned hardware_threads);

// The growth of a pool's readers while documents take long to read, judged by the caller from time
// to time. Everything it needs is here, so that the rule can be judged on its own.
struct ReaderGrowth {
  bool grows = false;      // readers may still be added, and reads are timed
  bool settling = false;   // readers were just added: the next reads do not show their pace
  double pace_before = 0;  // reads per microsecond before readers were last added; 0: judged since
  size_t readers_before = 0;
  bool can_deepen = false;  // the readers may try reading many documents at a time
  bool deepening = false;   // they were just set to: the next judgement keeps that or ends it
};

// The reading since the pace was last judged.
struct ReadingPace {
  int reads = 0;           // timed reads
  int slow = 0;            // and how many of them took longer than PoolSettings::slow_read_us
  int64_t elapsed_us = 0;  // microseconds since the pace was last judged
  size_t readers = 0;      // reader threads started
  int slow_opens = 0;      // timed opens (of the reads) that took that long
};

struct GrowthStep {
  bool judged = false;  // the pace was judged: its counts start again
  int deep = 0;         // 1: the readers read many documents at a time from now on; -1: no more
  size_t add = 0;       // readers to start
  size_t allow = 0;     // not 0: only readers numbered below it stay, the others leave
};

// Judges the pace once enough reads were timed: once most reads are slow, has the readers read many
// documents at a time where they can and the opens are mostly fast (the reads wait for a disk),
// else adds readers up to 128 in all (the opens wait too: a network share); the reads right after
// either are not judged, the next ones keep the change only when the reading got faster by a
// quarter. Reading many at a time that paid ends the growth; one that did not is given up, and
// readers are added in its place while most reads are still slow. Added readers that did not pay
// are sent back, and none is added again.
GrowthStep JudgeReaders(ReaderGrowth* growth, const ReadingPace& pace);
