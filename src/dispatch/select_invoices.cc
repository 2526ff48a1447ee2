#include "dispatch/select_invoices.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string>

#include "common/text_lines.h"
#include "dispatch/document_listing.h"
#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/system_seam.h"

namespace {

// The selection's judge, in two steps: whether the document named by `line` was issued on or after
// `cut_off`. Only the first bytes of its issue date can decide that, so no more of it is kept.
// `refused` tells an open that another holder (perhaps another reader here: a document can be
// listed under two names) or the lack of a free handle refused. `error` gets why a document could
// not be opened or read (75 for a failed read, with the system's code), else none; a document that
// memory runs out on counts as unreadable.

constexpr std::string_view kIssueDate = "IssueDate";

// Opens the document, and readies `buffers->block` for a first read of `blocks.first` bytes (and
// the closing tag that the element reader keeps room for); kNoFile when it cannot be opened.
FileHandle OpenDocument(const std::string& line, const std::string& cut_off, BlockSizes blocks,
                        JudgeBuffers* buffers, Verdict* verdict) {
  *verdict = Verdict();
  verdict->selected = std::string_view() >= std::string_view(cut_off);  // nothing read
  OwnedFile file;
  verdict->error = Seam().document_open(line, FileAccess::kRead, FileCreate::kOpenExisting,
                                        FileShare::kExclusive, file.put());
  verdict->refused = verdict->error == kErrAccessDenied || verdict->error == kErrTooManyFiles;
  if (verdict->error != kErrNone) return kNoFile;
  try {
    size_t room = blocks.first + kIssueDate.size() + 3;  // "</" + name + ">"
    if (buffers->block.size() < room) buffers->block.resize(room);
  } catch (const std::bad_alloc&) {
    verdict->error = kErrPathAccess;
    return kNoFile;
  }
  return file.release();
}

// Judges the open document from its first read (`read.read`: made, into `buffers->block`), reading
// on where the issue date lies further, and closes it.
Verdict FinishDocument(FileHandle open_file, const ReadDone& read, const std::string& cut_off,
                       BlockSizes blocks, JudgeBuffers* buffers) {
  OwnedFile file(open_file);
  Verdict verdict;
  try {
    Error read_error = read.read ? read.error : Error();
    buffers->text.clear();
    if (read_error != kErrNone ||
        !ReadElementText(file.get(), kIssueDate, cut_off.size() + 1, blocks, &buffers->block,
                         &buffers->text, &read_error, read.read ? read.count : -1))
      verdict.error = PathAccessError(read_error.system);
    verdict.selected = std::string_view(buffers->text) >= std::string_view(cut_off);
  } catch (const std::bad_alloc&) {
    verdict = Verdict();
    verdict.error = kErrPathAccess;
  }
  return verdict;
}

Verdict JudgeDocument(const std::string& line, const std::string& cut_off, BlockSizes blocks,
                      JudgeBuffers* buffers) {
  Verdict verdict;
  FileHandle file = OpenDocument(line, cut_off, blocks, buffers, &verdict);
  return file == kNoFile ? verdict : FinishDocument(file, ReadDone(), cut_off, blocks, buffers);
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

// Takes a verdict, in listing order: shows the document when selected, and counts it.
void Take(Output* out, const std::string& line, const Verdict& verdict) {
  if (verdict.selected) Show(out, line);
  if (out->report) {
    if (verdict.selected) ++out->report->selected;
    if (verdict.error != kErrNone) out->report->unread.push_back({line, verdict.error});
  }
}

// Runs `list` (which calls PoolFeed for each listed document) over a pool of readers, and takes the
// verdicts in order. The list file is created or emptied first.
void RunScan(const std::string& list_path, const std::string& cut_off, const ScanSettings& settings,
             SelectionReport* report, const std::function<void(ReaderPool*)>& list) {
  Output out;
  out.report = report;
  CreateList(&out, list_path);
  PoolCounts counts;
  try {
    PoolSettings pool;
    pool.readers = settings.readers;
    pool.slow_read_us = settings.slow_read_us;
    pool.window = settings.window;
    pool.caller_reads = settings.caller_reads;
    pool.deepest = settings.deepest;
    pool.deep_now = settings.deep_now;
    const BlockSizes blocks = settings.blocks;
    JudgeSteps steps;
    steps.open = [&cut_off, blocks](const std::string& line, JudgeBuffers* buffers,
                                    Verdict* verdict) {
      return OpenDocument(line, cut_off, blocks, buffers, verdict);
    };
    steps.finish = [&cut_off, blocks](FileHandle file, const ReadDone& read,
                                      JudgeBuffers* buffers) {
      return FinishDocument(file, read, cut_off, blocks, buffers);
    };
    steps.first_read = std::max<size_t>(blocks.first, 1);  // as the element reader reads it
    // A test that fakes the reads has every read go through its fake, one at a time.
    bool real_reads = Seam().document_read == &FileRead;
    counts = RunReaderPool(
        pool,
        [&cut_off, blocks](const std::string& line, JudgeBuffers* buffers) {
          return JudgeDocument(line, cut_off, blocks, buffers);
        },
        [&out](const std::string& line, const Verdict& verdict) { Take(&out, line, verdict); },
        list, real_reads ? &steps : nullptr);
  } catch (const std::bad_alloc&) {
    counts.cut_short = true;
  }
  // Cut short, the list file misses documents.
  if (counts.cut_short && out.list_error == kErrNone) out.list_error = kErrPathAccess;
  if (report) {
    report->read_by_readers = counts.read_by_readers;
    report->read_by_caller = counts.read_by_caller;
    report->readers_started = counts.readers_started;
    report->read_deep = counts.read_deep;
  }
  ConsoleNewLine();
  CloseList(&out);
}

}  // namespace

void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off, const ScanSettings& settings,
                 SelectionReport* report) {
  OwnedFile listing;
  // A listing that cannot be opened gives no line: nothing is selected.
  (void)FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                 listing.put());
  RunScan(list_path, cut_off, settings, report, [&listing](ReaderPool* pool) {
    LineReader reader;
    LineReaderStart(&reader, listing.get());
    std::string line;
    while (ReadLine(&reader, &line)) PoolFeed(pool, line);
  });
}

void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off,
                    SelectionReport* report, const ScanSettings& settings) {
  // Each document goes to the readers as soon as the listing has it. The listing ends quietly when
  // memory runs out, so a failure here is kept rather than thrown through it.
  RunScan(list_path, cut_off, settings, report, [&](ReaderPool* pool) {
    bool failed = false;
    MakeDocumentListing(data_root, listing_path, report ? &report->listing : nullptr,
                        [pool, &failed](std::string_view path) {
                          if (failed) return;
                          try {
                            PoolFeed(pool, path);
                          } catch (const std::bad_alloc&) {
                            failed = true;
                          }
                        });
    if (failed) throw std::bad_alloc();
  });
}
