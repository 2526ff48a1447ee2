// Reading text files line by line: a line ends at CR, an LF right after the CR belongs to the line
// end, an LF elsewhere is an ordinary byte, the byte 0x1A ends the text, the last line needs no
// end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

struct LineReader {
  FileHandle file = kNoFile;
  std::string buffer;
  size_t pos = 0;        // next byte of buffer to deliver
  size_t end = 0;        // bytes held in buffer
  bool drained = false;  // the file has no more bytes (or a read failed)
  bool failed = false;   // a read failed: the text ended there
  Error read_error;      // and why
  // A line longer than this many bytes ends the text, the line itself undelivered, with `too_long`
  // set: for a reader that must not hold a file without line ends in memory.
  size_t max_line = std::string::npos;
  bool too_long = false;
};

// Starts reading `file` from where its position stands; `max_line` is kept.
void LineReaderStart(LineReader* reader, FileHandle file);

// True while the text has more: bytes are left and the next one is not 0x1A.
bool HasMoreText(LineReader* reader);

// Reads the next line into `line` (without its end). False at the end of the text. After a failed
// read the line read so far is delivered as the last one; see `failed`.
bool ReadLine(LineReader* reader, std::string* line);

// The same rule over a text in memory: reads from `*pos`, advances it. False at the end of the
// text.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line);
