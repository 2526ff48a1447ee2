#include "common/text_lines.h"

#include <cstring>

#include "platform/error_numbers.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr char kEndOfText = 0x1A;

// Makes at least one byte available unless the file is drained.
bool Fill(LineReader* r) {
  if (r->pos < r->end) return true;
  if (r->drained) return false;
  if (r->buffer.size() < kChunk) r->buffer.resize(kChunk);
  int64_t got = 0;
  Error error = FileRead(r->file, r->buffer.data(), r->buffer.size(), &got);
  bool failed = error != kErrNone;
  r->pos = 0;
  r->end = static_cast<size_t>(got);
  if (failed || got == 0) r->drained = true;
  if (failed) {
    r->failed = true;
    r->read_error = error;
  }
  return r->end > 0;
}

// Appends `n` bytes at `start` to the line; false, the text ended, when the line grows too long.
bool Take(LineReader* r, std::string* line, const char* start, size_t n) {
  if (n > r->max_line - line->size()) {
    r->too_long = true;
    r->drained = true;
    r->pos = r->end;
    line->clear();
    return false;
  }
  line->append(start, n);
  return true;
}

}  // namespace

void LineReaderStart(LineReader* reader, FileHandle file) {
  reader->file = file;
  reader->pos = reader->end = 0;
  reader->drained = file == kNoFile;
  reader->failed = reader->too_long = false;
  reader->read_error = Error();
}

bool HasMoreText(LineReader* r) { return Fill(r) && r->buffer[r->pos] != kEndOfText; }

bool ReadLine(LineReader* r, std::string* line) {
  line->clear();
  if (!HasMoreText(r)) return false;
  while (Fill(r)) {
    const char* start = r->buffer.data() + r->pos;
    size_t avail = r->end - r->pos;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', avail));
    const char* eot =
        static_cast<const char*>(std::memchr(start, kEndOfText, cr ? cr - start : avail));
    if (eot) {  // the text ends inside this line; the 0x1A stays unread
      size_t n = eot - start;
      if (!Take(r, line, start, n)) return false;
      r->pos += n;
      return true;
    }
    if (!cr) {
      if (!Take(r, line, start, avail)) return false;
      r->pos = r->end;
      continue;
    }
    size_t n = cr - start;
    if (!Take(r, line, start, n)) return false;
    r->pos += n + 1;
    if (Fill(r) && r->buffer[r->pos] == '\n') ++r->pos;
    return true;
  }
  return true;
}

bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
  size_t p = *pos;
  if (p >= text.size() || text[p] == kEndOfText) return false;
  // The line ends at its CR, or where a 0x1A ends the text before it.
  const char* start = text.data() + p;
  size_t left = text.size() - p;
  const char* cr = static_cast<const char*>(std::memchr(start, '\r', left));
  size_t length = cr ? static_cast<size_t>(cr - start) : left;
  const char* eot = static_cast<const char*>(std::memchr(start, kEndOfText, length));
  size_t stop = p + (eot ? static_cast<size_t>(eot - start) : length);
  *line = text.substr(p, stop - p);
  if (stop < text.size() && text[stop] == '\r') {
    ++stop;
    if (stop < text.size() && text[stop] == '\n') ++stop;
  }
  *pos = stop;
  return true;
}
