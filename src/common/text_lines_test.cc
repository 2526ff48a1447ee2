/*
 * Checks the line rule of the reader in text_lines on both of its paths. Each table of byte
 * strings is written to a scratch file and read with ReadLine, and is also split in memory with
 * NextLine; both results must equal the same expected lines. The file path tells no positions, so
 * its lines carry -1 and only their text is compared, while the memory path also checks where
 * NextLine leaves its position. Further tests put line ends and 0x1A around 64 KiB offsets, stop
 * the text at a line limit, make every read fail, read from no file at all and start NextLine in
 * the middle of a text.
 */
#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

// One expected or delivered line; ExpectLines compares position_after only when the delivered side
// holds a value that is not negative.
struct Line {
  std::string text;
  int64_t position_after;  // where NextLine leaves its position once the line is read
};

// Every line of `bytes` read from a real file (the reader tells no position: each is -1).
std::vector<Line> LinesOfFile(const std::string& bytes) {
  std::string path = MakeScratchFolder() + "lines.txt";
  WriteWholeFile(path, bytes);
  // A freshly opened file stands at its start, which is where LineReaderStart begins reading.
  FileHandle file = kNoFile;
  EXPECT_EQ(FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, &file),
            kErrNone);
  EXPECT_NE(file, kNoFile);
  LineReader reader;
  LineReaderStart(&reader, file);
  std::vector<Line> lines;
  std::string line;
  while (ReadLine(&reader, &line)) lines.push_back({line, -1});
  // Once ReadLine has said false the text must be over, also in the 0x1A cases where bytes are
  // still left in the file.
  EXPECT_FALSE(HasMoreText(&reader));
  // EXPECT failures do not return early, so the file is closed on every path through this
  // function.
  FileClose(file);
  return lines;
}

std::vector<Line> LinesOfMemory(const std::string& bytes) {
  std::vector<Line> lines;
  size_t pos = 0;
  std::string_view line;
  // NextLine moves `pos` past the line end, so each stored position is where the next line starts;
  // for example, "a\r\nb\r\n" gives 3 and then 6.
  while (NextLine(bytes, &pos, &line))
    lines.push_back({std::string(line), static_cast<int64_t>(pos)});
  return lines;
}

void ExpectLines(const std::vector<Line>& got, const std::vector<Line>& want, const char* where) {
  // A size mismatch returns from this function before the loop could index past the shorter
  // vector.
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << where << " line " << i;
    if (got[i].position_after >= 0) {
      EXPECT_EQ(got[i].position_after, want[i].position_after) << where << " line " << i;
    }
  }
}

// In "LF CR" the LF stays in the line and the CR ends it, so "a\n" ends at 3. In "CR CR LF" the
// first CR ends "a", and the second CR with its LF ends an empty line at 4. When 0x1A follows a
// CR, the LF after it is never reached, and "ab" ends at 3.
TEST(TextLines, TheLineRule) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"empty", "", {}},
      {"CR", "a\rb\r", {{"a", 2}, {"b", 4}}},
      {"CR LF", "a\r\nb\r\n", {{"a", 3}, {"b", 6}}},
      {"lone LF is ordinary", "a\nb\r\nc", {{"a\nb", 5}, {"c", 6}}},
      {"LF CR", "a\n\rb", {{"a\n", 3}, {"b", 4}}},
      {"CR CR LF", "a\r\r\nb", {{"a", 2}, {"", 4}, {"b", 5}}},
      {"empty lines", "\r\n\r\n", {{"", 2}, {"", 4}}},
      {"last line without end", "a\r\nlast", {{"a", 3}, {"last", 7}}},
      {"0x1A mid-line",
       "ab\x1A"
       "cd\r\nef",
       {{"ab", 2}}},
      {"0x1A at line start",
       "ab\r\n\x1A"
       "cd\r\n",
       {{"ab", 4}}},
      {"0x1A first",
       "\x1A"
       "ab",
       {}},
      {"0x1A right after CR", "ab\r\x1A\n", {{"ab", 3}}},
  };
  for (const auto& c : cases) {
    ExpectLines(LinesOfFile(c.bytes), c.lines, c.name);
    ExpectLines(LinesOfMemory(c.bytes), c.lines, c.name);
  }
}

TEST(TextLines, ChunkBoundaries) {
  constexpr size_t kChunk = 64 * 1024;
  // Three full chunks plus 17 bytes, so one line spans four reads of that size.
  std::string longest(3 * kChunk + 17, 'x');
  std::string before_cr(kChunk - 1,
                        'y');  // its CR is the chunk's last byte, the LF the next one's first
  // Its CR and LF fall at offsets kChunk-3 and kChunk-2, so "ab" spans the chunk boundary and the
  // 0x1A sits at kChunk+1, which is where the position of "ab" stops.
  std::string before_eot(kChunk - 3, 'z');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"line longer than a chunk",
       longest + "\r\nnext",
       {{longest, static_cast<int64_t>(longest.size() + 2)},
        {"next", static_cast<int64_t>(longest.size() + 6)}}},
      {"CR at the end of a chunk, LF in the next",
       before_cr + "\r\nnext\r\n",
       {{before_cr, static_cast<int64_t>(kChunk + 1)}, {"next", static_cast<int64_t>(kChunk + 7)}}},
      {"CR at the end of a chunk, then the file ends",
       before_cr + "\r",
       {{before_cr, static_cast<int64_t>(kChunk)}}},
      {"0x1A at the start of the next chunk",
       before_eot + "\r\nab\x1A"
                    "cd",
       {{before_eot, static_cast<int64_t>(kChunk - 1)}, {"ab", static_cast<int64_t>(kChunk + 1)}}},
      {"0x1A after a long line",
       longest + "\x1A"
                 "more",
       {{longest, static_cast<int64_t>(longest.size())}}},
  };
  for (const auto& c : cases) {
    ExpectLines(LinesOfFile(c.bytes), c.lines, c.name);
    ExpectLines(LinesOfMemory(c.bytes), c.lines, c.name);
  }
}

// A reader with a line limit ends the text at the first longer line, which it does not deliver.
TEST(TextLines, ALineLongerThanTheLimitEndsTheText) {
  constexpr size_t kChunk = 64 * 1024;
  // In the last case, across plus "y" is kChunk+6 bytes, one past the limit, so not even the first
  // line is delivered.
  std::string across(kChunk + 5, 'x');  // its end lies in the second chunk
  const struct {
    const char* name;
    std::string bytes;
    size_t max_line;
    std::vector<std::string> lines;
    bool too_long;
  } cases[] = {
      {"at the limit", "abc\r\nab\r\nabc", 3, {"abc", "ab", "abc"}, false},
      {"one past it", "abc\r\nabcd\r\nab\r\n", 3, {"abc"}, true},
      {"one past it at the end", "ab\r\nabcd", 3, {"ab"}, true},
      {"0x1A right at the limit",
       "abc\x1A"
       "defg",
       3,
       {"abc"},
       false},
      {"no limit", "abcdefgh\r\n", std::string::npos, {"abcdefgh"}, false},
      {"across chunks, at the limit", across + "\r\nz", across.size(), {across, "z"}, false},
      {"across chunks, past it", across + "y\r\nz", across.size(), {}, true},
  };
  for (const auto& c : cases) {
    std::string path = MakeScratchFolder() + "lines.txt";
    WriteWholeFile(path, c.bytes);
    OwnedFile file;
    ASSERT_EQ(FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                       file.put()),
              kErrNone);
    LineReader reader;
    // LineReaderStart keeps max_line, so the limit set here still holds while reading.
    reader.max_line = c.max_line;
    LineReaderStart(&reader, file.get());
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(&reader, &line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(reader.too_long, c.too_long) << c.name;
    // A too-long line is reported through too_long alone; it is not a failed read.
    EXPECT_FALSE(reader.failed) << c.name;
    EXPECT_FALSE(HasMoreText(&reader)) << c.name;
  }
}

TEST(TextLines, AFailedReadIsTold) {
  std::string path = MakeScratchFolder() + "lines.txt";
  WriteWholeFile(path, "abc\r\n");
  OwnedFile file;  // open for writing only: every read fails
  ASSERT_EQ(
      FileOpen(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kShared, file.put()),
      kErrNone);
  LineReader reader;
  LineReaderStart(&reader, file.get());
  std::string line;
  // The very first read fails, so no partial line exists to deliver; only `failed` tells this
  // apart from an empty file.
  EXPECT_FALSE(ReadLine(&reader, &line));
  EXPECT_TRUE(reader.failed);
  EXPECT_FALSE(reader.too_long);
}

TEST(TextLines, NoFileIsAnEmptyText) {
  LineReader reader;
  LineReaderStart(&reader, kNoFile);
  std::string line = "stale";
  EXPECT_FALSE(HasMoreText(&reader));
  // The stale content must be cleared even though ReadLine returns false.
  EXPECT_FALSE(ReadLine(&reader, &line));
  EXPECT_EQ(line, "");
}

TEST(TextLines, NextLineStartsWhereItIsTold) {
  std::string text = "skip\r\nab\r\ncd";
  // Position 6 is just past "skip\r\n"; NextLine reads "ab" and stops at 10, after its CR LF.
  size_t pos = 6;
  std::string_view line;
  ASSERT_TRUE(NextLine(text, &pos, &line));
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(pos, 10u);
  // A position beyond the end yields false rather than a line.
  pos = text.size() + 5;
  EXPECT_FALSE(NextLine(text, &pos, &line));
}

}  // namespace
