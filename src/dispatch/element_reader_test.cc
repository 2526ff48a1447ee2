/*
 * Checks XmlElementText against a table of fixed-byte cases, a far-off tag and a plain find-based
 * lookup on random markup, then checks that ReadElementText, reading a file in blocks, gives what
 * XmlElementText gives on the whole file. The file tests use ElementOfFile, which opens the file
 * afresh for each call so every read starts at offset 0 with an empty buffer. Further tests check
 * that memory stays within a block and the limit on a 4 MiB file, that sparse holes read as the
 * zeros they hold, and that a failed read empties the text.
 */
#include "dispatch/element_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

// One row of the table: a label printed on failure, the document, the slash-separated path and the
// text expected back.
struct ElementCase {
  const char* name;
  std::string document;
  const char* path;
  std::string expected;
};

TEST(XmlElementText, FindsTheFirstElementByFixedBytes) {
  // Tags match only as exact bytes, so prefixes, blanks, attributes and other letter cases miss,
  // and comments are not skipped. For "A//" the first step leaves "<>z</>", the empty step then
  // takes "<>" and "</>" to give "z", and the trailing slash ends the loop.
  const std::vector<ElementCase> cases = {
      {"plain", "<a><IssueDate>2024-01-01</IssueDate></a>", "IssueDate", "2024-01-01"},
      {"raw content", "<IssueDate>\n 2024 &amp;<b/></IssueDate>", "IssueDate", "\n 2024 &amp;<b/>"},
      {"first of two", "<IssueDate>1</IssueDate><IssueDate>2</IssueDate>", "IssueDate", "1"},
      {"namespace prefix", "<cbc:IssueDate>1</cbc:IssueDate>", "IssueDate", ""},
      {"blank before >", "<IssueDate >1</IssueDate>", "IssueDate", ""},
      {"other case", "<issuedate>1</issuedate>", "IssueDate", ""},
      {"attributes", "<IssueDate x=\"1\">1</IssueDate>", "IssueDate", ""},
      {"no closing tag", "<IssueDate>2024-01-01", "IssueDate", ""},
      {"inside a comment", "<!-- <IssueDate>1</IssueDate> --><IssueDate>2</IssueDate>", "IssueDate",
       "1"},
      {"nested ends at first close", "<A><A>x</A>y</A>", "A", "<A>x"},
      {"empty path gives all", "<a>1</a>", "", "<a>1</a>"},
      {"outer then inner", "<B>0</B><A><C/><B>1</B></A><B>2</B>", "A/B", "1"},
      {"inner only before outer", "<B>0</B><A>x</A>", "A/B", ""},
      {"empty step", "<A><>z</></A>", "A//", "z"},
  };
  for (const ElementCase& c : cases)
    EXPECT_EQ(XmlElementText(c.document, c.path), c.expected) << c.name;
}

// The tag starts at offset 100000, past 65535, so any offset arithmetic narrower than size_t would
// lose it.
TEST(XmlElementText, FindsTagsFarBeyondThe16BitRange) {
  std::string document(100000, 'x');
  document += "<IssueDate>2025-06-01</IssueDate>";
  EXPECT_EQ(XmlElementText(document, "IssueDate"), "2025-06-01");
}

// The lookup by the plain rule, one string_view::find per tag, to check the skipping search
// against.
std::string_view ElementByFind(std::string_view work, std::string_view path) {
  for (size_t i = 0; i < path.size();) {
    // For the last step find gives npos, and min turns it into path.size().
    size_t j = std::min(path.find('/', i), path.size());
    std::string open = "<" + std::string(path.substr(i, j - i)) + ">";
    std::string close = "</" + std::string(path.substr(i, j - i)) + ">";
    size_t at = work.find(open);
    if (at == std::string_view::npos) return {};
    // The closing tag is looked for only after the opening tag's end, so "<A>" cannot also serve
    // as part of its own close.
    size_t end = work.find(close, at + open.size());
    if (end == std::string_view::npos) return {};
    // The result stays a view into the document, which lets the random test compare positions as
    // well as bytes.
    work = work.substr(at + open.size(), end - at - open.size());
    i = j + 1;
  }
  return work;
}

TEST(XmlElementText, AgreesWithAPlainSearchOnRandomMarkup) {
  // Few distinct bytes, so that tags, partial tags and repeated pairs turn up everywhere.
  const std::string alphabet = "<>/ABe";
  // The 300-byte path is longer than any random document, so it can only be found when round 0 of
  // each cycle inserts its opening tag.
  const std::vector<std::string> paths = {
      "A", "B", "AB", "ABA", "BeA", "A/B", "AB/e", "eee", std::string(300, 'A')};
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator returning the high 16 bits, so a failing round
  // repeats on every run.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 20000; ++round) {
    std::string document(next() % 200, ' ');
    for (char& c : document) c = alphabet[next() % alphabet.size()];
    const std::string& path = paths[round % paths.size()];
    // Every third round inserts the path's opening tag, so the first step succeeds often enough to
    // test the later ones.
    if (round % 3 == 0) document.insert(next() % (document.size() + 1), "<" + path + ">");
    std::string_view got = XmlElementText(document, path);
    std::string_view want = ElementByFind(document, path);
    ASSERT_EQ(got, want) << document << " / " << path;
    // The same bytes found at another place would pass the previous check; comparing offsets from
    // the document's start catches that.
    ASSERT_EQ(got.data() - document.data(), want.data() - document.data()) << document;
  }
}

// ReadElementText over a whole file, opened afresh.
std::string ElementOfFile(const std::string& path, std::string_view name, size_t limit,
                          BlockSizes blocks, bool* read_ok = nullptr) {
  FileHandle file = kNoFile;
  EXPECT_EQ(
      FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &file),
      kErrNone);
  EXPECT_NE(file, kNoFile) << path;
  std::string buffer, text;
  // Both strings are new for each call, so no earlier block is left in the buffer.
  bool ok = ReadElementText(file, name, limit, blocks, &buffer, &text);
  FileClose(file);
  if (read_ok) *read_ok = ok;
  return text;
}

TEST(ReadElementText, GivesWhatXmlElementTextGivesAtEveryBlockSize) {
  // Few distinct bytes, so that whole and partial tags fall across every block boundary.
  const std::string alphabet = "<>/ABe";
  std::string path = MakeScratchFolder() + "doc.xml";
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  // Documents of up to 59 random bytes, sometimes with an inserted "<AB>" or "</AB>", so both tags
  // often occur in full.
  for (int round = 0; round < 150; ++round) {
    std::string document(next() % 60, ' ');
    for (char& c : document) c = alphabet[next() % alphabet.size()];
    if (round % 2 == 0) document.insert(next() % (document.size() + 1), "<AB>");
    if (round % 3 == 0) document.insert(next() % (document.size() + 1), "</AB>");
    WriteWholeFile(path, document);
    std::string whole(XmlElementText(document, "AB"));
    // Block sizes run from 1 up to one more than the file, from a tag cut at every byte to the
    // whole file in one read.
    for (size_t block = 1; block <= document.size() + 1; ++block) {
      ASSERT_EQ(ElementOfFile(path, "AB", std::string::npos, {block, block}), whole)
          << document << " / block " << block;
      ASSERT_EQ(ElementOfFile(path, "AB", 2, {block, block}), whole.substr(0, 2)) << document;
      // A first block differing from the later ones checks that the switch to later blocks keeps
      // the held bytes.
      ASSERT_EQ(ElementOfFile(path, "AB", 2, {block, 3}), whole.substr(0, 2)) << document;
    }
  }
}

TEST(ReadElementText, HoldsABlockAndTheLimitWhateverTheDocumentsSize) {
  std::string root = MakeScratchFolder();
  const std::string attachment(4 << 20, 'x');
  struct Case {
    const char* name;
    std::string document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no closing tag", "<IssueDate>" + attachment, ""},
      {"long element", "<IssueDate>" + attachment + "</IssueDate>", std::string(11, 'x')},
      {"no tag at all", attachment, ""},
      {"tag after the attachment", attachment + "<IssueDate>2025-01-01</IssueDate>", "2025-01-01"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(root + "doc.xml", c.document);
    FileHandle file = kNoFile;
    EXPECT_EQ(FileOpen(root + "doc.xml", FileAccess::kRead, FileCreate::kOpenExisting,
                       FileShare::kExclusive, &file),
              kErrNone);
    std::string buffer, text;
    // Limit 11 takes the 10-byte date whole, but only 11 bytes of a 4 MiB element.
    EXPECT_TRUE(ReadElementText(file, "IssueDate", 11, {4096, 8192}, &buffer, &text)) << c.name;
    FileClose(file);
    EXPECT_EQ(text, c.expected) << c.name;
    // The buffer is resized to a later block plus the 12-byte closing tag, 8204 bytes, far below
    // the 4 MiB document.
    EXPECT_LE(buffer.capacity(), 8192u + 64) << c.name;
    EXPECT_LE(text.capacity(), 64u) << c.name;
  }
}

// Sparse documents: a stretch without data reads as zeros and is passed over at once; what comes
// out is still what a read of every byte gives.
TEST(ReadElementText, PassesOverHolesAsTheZerosTheyHold) {
  std::string path = MakeScratchFolder() + "sparse.xml";
  const uintmax_t hole = 3 << 20;
  struct Case {
    const char* name;
    std::string before, after;  // the bytes before and after the hole
  };
  const std::vector<Case> cases = {
      {"element around the hole", "<IssueDate>", "</IssueDate>"},
      {"text then hole", "<IssueDate>2025", "</IssueDate>"},
      {"hole first", "", "<IssueDate>2025-01-01</IssueDate>"},
      {"tag cut by the hole", "<Issue", "Date>1</IssueDate>"},
      {"closing tag cut by the hole", "<IssueDate>1</Issue", "Date>"},
      {"no closing tag", "<IssueDate>1", ""},
      {"zeros then hole", std::string("<IssueDate>\0\0", 13),
       "</IssueDate><IssueDate>2</IssueDate>"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path, c.before);
    // Growing the file leaves a 3 MiB run of zeros that the file system may store as a hole; the
    // after bytes are then appended past it.
    std::filesystem::resize_file(path, c.before.size() + hole);
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << c.after;
    }
    // The reference reads every byte, holes included, so any skipping must end in the same text.
    std::string whole(XmlElementText(ReadWholeFile(path), "IssueDate"));
    // Blocks of 7 put tag boundaries and trailing zeros at many block ends; 4096 keeps the hole
    // across many reads.
    for (BlockSizes blocks : {BlockSizes{}, BlockSizes{7, 7}, BlockSizes{4096, 4096}}) {
      for (size_t limit : {size_t{11}, std::string::npos})
        EXPECT_EQ(ElementOfFile(path, "IssueDate", limit, blocks), whole.substr(0, limit))
            << c.name << ", blocks " << blocks.first << "/" << blocks.later << ", limit " << limit;
    }
  }
}

TEST(ReadElementText, AFailedReadGivesTheEmptyText) {
  // A file opened for writing only refuses every read, on both systems.
  std::string path = MakeScratchFolder() + "write-only.xml";
  WriteWholeFile(path, "<IssueDate>2024-05-01</IssueDate>");
  FileHandle file = kNoFile;
  ASSERT_EQ(
      FileOpen(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kExclusive, &file),
      kErrNone);
  ASSERT_NE(file, kNoFile);
  // Starting from "stale" shows that the failed read clears the text rather than leaving it as it
  // was.
  std::string buffer, text = "stale";
  EXPECT_FALSE(ReadElementText(file, "IssueDate", 11, {}, &buffer, &text));
  FileClose(file);
  EXPECT_EQ(text, "");
}

}  // namespace
