#include "dispatch/select_invoices.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text_lines.h"
#include "dispatch/document_listing.h"
#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/files.h"

namespace {

// The position of the first `needle` in `text` at or after `from`, by a Horspool search on the last
// two bytes of the window. A pair of bytes that the needle does not hold moves the window on by the
// needle's length less one, whatever the bytes were, so the loop is not held up by its loads.
// (string_view::find stops at every "<" of the markup to compare the tag, and single bytes such as
// "e" or ">" are too common in markup to skip far on.)
size_t FindBytes(std::string_view text, size_t from, std::string_view needle) {
  const size_t m = needle.size();
  const size_t n = text.size();
  if (from > n || n - from < m) return std::string_view::npos;
#ifdef __GLIBC__
  // The C library's own search is faster still where it has one.
  if (m > 0) {
    const void* found = memmem(text.data() + from, n - from, needle.data(), m);
    return found ? static_cast<const char*>(found) - text.data() : std::string_view::npos;
  }
#endif
  if (m < 3 || m > 255) return text.find(needle, from);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(needle.data());
  auto hash = [](const unsigned char* end) {
    return static_cast<unsigned char>((end[-1] << 4) ^ end[0]);
  };
  // ends[h]: the last position k (1 to m - 1) in the needle at which a pair hashing to h ends; 0
  // when none does. Pairs that collide keep the later end, the smaller move.
  unsigned char ends[256] = {};
  for (size_t k = 1; k < m; ++k) ends[hash(p + k)] = static_cast<unsigned char>(k);
  const size_t step = m - 1;
  size_t e = from + step;  // the window's last byte
  while (e < n) {
    size_t k = ends[hash(t + e)];
    if (k == 0) {
      e += step;
    } else if (k < step) {
      e += step - k;
    } else {
      if (std::memcmp(t + e - step, p, m) == 0) return e - step;
      ++e;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view XmlElementText(std::string_view document, std::string_view path) {
  std::string_view work = document;
  size_t i = 0;
  std::string tag;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    tag.assign("<").append(name).append(">");
    size_t open = FindBytes(work, 0, tag);
    if (open == std::string_view::npos) return {};
    size_t start = open + tag.size();
    tag.assign("</").append(name).append(">");
    size_t close = FindBytes(work, start, tag);
    if (close == std::string_view::npos) return {};
    work = work.substr(start, close - start);
    i = j + 1;
  }
  return work;
}

namespace {

// After a block that ends in a zero byte, passes over the rest of a hole of a sparse file at once.
// The hole reads as zeros, and the bytes held from the block end in one, so no tag without a zero
// byte can begin in them or in the hole: the held bytes are let go (into the element's text when
// inside the element), followed by as many zeros as the text still takes.
void SkipHole(FileHandle file, bool inside, size_t limit, const char* held_bytes, size_t* held,
              std::string* text) {
  int64_t skipped = FileSkipHole(file);
  if (skipped <= 0) return;
  if (inside) {
    text->append(held_bytes, std::min(*held, limit - std::min(limit, text->size())));
    size_t room = limit - std::min(limit, text->size());
    text->append(std::min(static_cast<uint64_t>(skipped), static_cast<uint64_t>(room)), '\0');
  }
  *held = 0;
}

}  // namespace

bool ReadElementText(FileHandle file, std::string_view name, size_t limit, BlockSizes blocks,
                     std::string* buffer, std::string* text) {
  text->clear();
  std::string open_tag, close_tag;
  open_tag.append("<").append(name).append(">");
  close_tag.append("</").append(name).append(">");
  const size_t later = std::max<size_t>(blocks.later, 1);
  const bool can_skip = name.find('\0') == std::string_view::npos;
  bool inside = false;
  size_t held = 0;  // bytes carried over from the last block: a tag may begin in them
  for (size_t block = std::max<size_t>(blocks.first, 1);; block = later) {
    if (buffer->size() < block + close_tag.size()) buffer->resize(block + close_tag.size());
    char* data = buffer->data();
    int64_t got = 0;
    if (FileRead(file, data + held, block, &got) != kErrNone) {
      text->clear();
      return false;
    }
    if (got == 0) {  // the end, with the element incomplete
      text->clear();
      return true;
    }
    size_t end = held + static_cast<size_t>(got);
    size_t from = 0;  // the first byte not known to lie before the element's content
    if (!inside) {
      size_t at = FindBytes(std::string_view(data, end), 0, open_tag);
      if (at == std::string_view::npos) {
        held = std::min(end, open_tag.size() - 1);
        std::memmove(data, data + end - held, held);
        if (data[held - 1] == '\0' && can_skip) SkipHole(file, false, limit, data, &held, text);
        continue;
      }
      inside = true;
      from = at + open_tag.size();
    }
    std::string_view rest(data + from, end - from);
    size_t at = FindBytes(rest, 0, close_tag);
    size_t content = at != std::string_view::npos
                         ? at
                         : rest.size() - std::min(rest.size(), close_tag.size() - 1);
    text->append(rest.data(), std::min(content, limit - std::min(limit, text->size())));
    if (at != std::string_view::npos) return true;
    held = rest.size() - content;
    std::memmove(data, rest.data() + content, held);
    if (held > 0 && data[held - 1] == '\0' && can_skip)
      SkipHole(file, true, limit, data, &held, text);
  }
}

namespace {

constexpr int kMostReaders = 16;
constexpr size_t kWindow = 1024;  // listed documents in flight, read or waiting to be taken

// Whether the document named by `line` was issued on or after `cut_off`. Only the first bytes of
// its issue date can decide that, so no more of it is kept. `refused` tells an open that another
// holder (perhaps another reader here: a document can be listed under two names) or the lack of a
// free handle refused. `error` gets the error number of a document that could not be opened or
// read (75 for a failed read), else 0.
bool DocumentSelected(const std::string& line, const std::string& cut_off, BlockSizes blocks,
                      std::string* buffer, std::string* issued, bool* refused, int16_t* error) {
  issued->clear();
  OwnedFile file;
  *error = FileOpen(line, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                    file.put());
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
  bool done = false;
};

// The listed documents in flight. The caller reads the listing into the slots and takes the results
// from the head in order; readers claim the slots in order and read their documents.
struct Window {
  std::mutex mutex;
  std::condition_variable work;   // readers wait here for a slot
  std::condition_variable ready;  // the caller waits here for the head's result
  std::vector<Slot> slots;
  uint64_t head = 0;       // the next result to take
  uint64_t claimed = 0;    // the next slot for a reader
  uint64_t published = 0;  // slots filled by the caller
  bool closing = false;
  bool paused = false;  // readers take no slot: the caller reads a document alone
  int idle = 0;
  int busy = 0;          // readers inside a document
  bool waiting = false;  // the caller waits for the head, or for the readers to pause
  std::string cut_off;
  BlockSizes blocks;
};

void Judge(Window* w, Slot* slot, std::string* buffer, std::string* issued) {
  try {
    slot->selected = DocumentSelected(slot->line, w->cut_off, w->blocks, buffer, issued,
                                      &slot->refused, &slot->error);
  } catch (...) {  // out of memory: the document counts as unreadable
    slot->selected = slot->refused = false;
    slot->error = kErrNone;
  }
}

void Read(Window* w) {
  std::string buffer, issued;
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    while ((w->claimed == w->published || w->paused) && !w->closing) {
      ++w->idle;
      w->work.wait(lock);
      --w->idle;
    }
    if (w->claimed == w->published || w->paused) return;
    uint64_t index = w->claimed++;
    Slot& slot = w->slots[index % w->slots.size()];
    ++w->busy;
    lock.unlock();
    Judge(w, &slot, &buffer, &issued);
    lock.lock();
    --w->busy;
    slot.done = true;
    if (w->waiting && (index == w->head || (w->paused && w->busy == 0))) w->ready.notify_one();
  }
}

// Starts the readers; none when the system gives no thread, and the caller then reads every
// document itself, one after the other.
void StartReaders(Window* w, int wanted, std::vector<std::thread>* readers) {
  if (wanted < 0) {
    unsigned hardware = std::thread::hardware_concurrency();
    wanted = std::clamp(static_cast<int>(hardware) * 2, 2, kMostReaders);
  }
  try {
    readers->reserve(static_cast<size_t>(wanted));
    for (int i = 0; i < wanted; ++i) readers->emplace_back(Read, w);
  } catch (...) {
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

struct Output {
  FileHandle list = kNoFile;
  std::string selected;  // list lines not yet written
  SelectionReport* report = nullptr;
  int16_t list_error = 0;  // of the first write to the list that failed
};

void PutList(Output* out) {
  int16_t error = FileWrite(out->list, out->selected);
  if (error != kErrNone && out->list_error == kErrNone) out->list_error = error;
}

void Show(Output* out, const std::string& line) {
  ConsoleColumnOne();
  ConsolePrint(line);
  ConsoleZone();
  if (out->list == kNoFile) return;
  out->selected.append(line).append("\r\n");
  if (out->selected.size() >= 64 * 1024) {
    PutList(out);
    out->selected.clear();
  }
}

void Scan(Window* w, LineReader* reader, Output* out) {
  std::string buffer, issued;
  bool more = true;
  for (;;) {
    // The caller alone fills slots, and only those no reader can see yet.
    uint64_t filled = w->published;
    while (more && filled - w->head < w->slots.size()) {
      Slot& slot = w->slots[filled % w->slots.size()];
      if (!ReadLine(reader, &slot.line)) {
        more = false;
        break;
      }
      slot.done = false;
      ++filled;
    }
    std::unique_lock<std::mutex> lock(w->mutex);
    if (filled != w->published) {
      w->published = filled;
      if (w->idle > 0) w->work.notify_all();
    }
    if (w->head == w->published) return;
    Slot& head = w->slots[w->head % w->slots.size()];
    if (!head.done && w->claimed < w->published) {
      // Rather than sleep until the head is read, read the next unclaimed document here; it is the
      // head itself when no reader has taken it (and always when there is no reader).
      uint64_t index = w->claimed++;
      Slot& slot = w->slots[index % w->slots.size()];
      lock.unlock();
      Judge(w, &slot, &buffer, &issued);
      lock.lock();
      slot.done = true;
      if (!head.done) continue;
    }
    w->waiting = true;
    w->ready.wait(lock, [&head] { return head.done; });
    if (head.refused) {
      // Read it again with no reader inside a document, as the one-at-a-time scan would find it.
      w->paused = true;
      w->ready.wait(lock, [w] { return w->busy == 0; });
      lock.unlock();
      Judge(w, &head, &buffer, &issued);
      lock.lock();
      w->paused = false;
      if (w->idle > 0) w->work.notify_all();
    }
    w->waiting = false;
    bool selected = head.selected;
    int16_t error = head.error;
    ++w->head;
    lock.unlock();
    if (selected) Show(out, head.line);
    if (out->report) {
      if (selected) ++out->report->selected;
      if (error != kErrNone) out->report->unread.push_back({head.line, error});
    }
  }
}

}  // namespace

void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off, const ScanSettings& settings,
                 SelectionReport* report) {
  FileHandle listing = kNoFile;
  FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
           &listing);
  Output out;
  out.report = report;
  out.list_error = FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways,
                            FileShare::kExclusive, &out.list);
  std::vector<std::thread> readers;
  Window w;
  try {
    w.slots.resize(kWindow);
    w.cut_off = cut_off;
    w.blocks = settings.blocks;
    LineReader reader;
    LineReaderStart(&reader, listing);
    StartReaders(&w, settings.readers, &readers);
    Scan(&w, &reader, &out);
  } catch (...) {  // out of memory: the scan ends here
  }
  StopReaders(&w, &readers);
  ConsoleNewLine();
  if (out.list != kNoFile) PutList(&out);
  FileClose(listing);
  FileClose(out.list);
  if (report) report->list_error = out.list_error;
}

void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off,
                    SelectionReport* report) {
  ListingReport own;
  ListingReport* listing = report ? &report->listing : &own;
  MakeDocumentListing(data_root, listing_path, listing);
  // A listing this run could not write whole may hold anyone's lines: it is not read, and the list
  // comes out empty.
  ScanListing(listing->error == kErrNone ? listing_path : std::string(), list_path, cut_off, {},
              report);
}
