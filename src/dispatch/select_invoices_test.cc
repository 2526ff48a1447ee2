#include "dispatch/select_invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

struct ElementCase {
  const char* name;
  std::string document;
  const char* path;
  std::string expected;
};

TEST(XmlElementText, FindsTheFirstElementByFixedBytes) {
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

TEST(XmlElementText, FindsTagsFarBeyondThe16BitRange) {
  std::string document(100000, 'x');
  document += "<IssueDate>2025-06-01</IssueDate>";
  EXPECT_EQ(XmlElementText(document, "IssueDate"), "2025-06-01");
}

// The lookup by the plain rule, one string_view::find per tag, to check the skipping search
// against.
std::string_view ElementByFind(std::string_view work, std::string_view path) {
  for (size_t i = 0; i < path.size();) {
    size_t j = std::min(path.find('/', i), path.size());
    std::string open = "<" + std::string(path.substr(i, j - i)) + ">";
    std::string close = "</" + std::string(path.substr(i, j - i)) + ">";
    size_t at = work.find(open);
    if (at == std::string_view::npos) return {};
    size_t end = work.find(close, at + open.size());
    if (end == std::string_view::npos) return {};
    work = work.substr(at + open.size(), end - at - open.size());
    i = j + 1;
  }
  return work;
}

TEST(XmlElementText, AgreesWithAPlainSearchOnRandomMarkup) {
  // Few distinct bytes, so that tags, partial tags and repeated pairs turn up everywhere.
  const std::string alphabet = "<>/ABe";
  const std::vector<std::string> paths = {
      "A", "B", "AB", "ABA", "BeA", "A/B", "AB/e", "eee", std::string(300, 'A')};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 20000; ++round) {
    std::string document(next() % 200, ' ');
    for (char& c : document) c = alphabet[next() % alphabet.size()];
    const std::string& path = paths[round % paths.size()];
    if (round % 3 == 0) document.insert(next() % (document.size() + 1), "<" + path + ">");
    std::string_view got = XmlElementText(document, path);
    std::string_view want = ElementByFind(document, path);
    ASSERT_EQ(got, want) << document << " / " << path;
    ASSERT_EQ(got.data() - document.data(), want.data() - document.data()) << document;
  }
}

std::string Invoice(const std::string& issue_date) {
  return "<?xml version=\"1.0\"?><Facturae><Invoices><Invoice><InvoiceIssueData><IssueDate>" +
         issue_date + "</IssueDate></InvoiceIssueData></Invoice></Invoices></Facturae>";
}

TEST(ScanListing, SelectsOnOrAfterTheCutOffAndSkipsWhatCannotBeRead) {
  std::string root = MakeScratchFolder();
  const std::string cut_off = "2024-10-01";
  struct Document {
    const char* name;
    std::string content;
    bool selected;
  };
  const std::vector<Document> documents = {
      {"on.xml", Invoice("2024-10-01"), true},
      {"before.xml", Invoice("2024-09-30"), false},
      {"time.xml", Invoice("2024-10-01T08:00:00"), true},
      {"blank.xml", Invoice(" 2024-11-01"), false},
      {"bytes.xml", Invoice("2024-3-1"), true},  // compared as bytes, not as dates
      {"none.xml", "<Invoice/>", false},
      {"empty.xml", "", false},
      {"utf16.xml",
       std::string("<\0I\0s\0s\0u\0e\0D\0a\0t\0e\0>\0"
                   "2\0",
                   24),
       false},
      {"locked.xml", Invoice("2030-01-01"), false},
  };
  std::string listing;
  for (const Document& d : documents) {
    WriteWholeFile(root + d.name, d.content);
    listing += root + d.name + "\r\n";
  }
  listing += root + "gone.xml\r\n\r\n";  // a listed file that has gone, and an empty line
  listing += root + "on.xml";            // the last line needs no end
  WriteWholeFile(root + "DIR.TMP", listing);
  WriteWholeFile(root + "LIST.TMP", "old content\r\n");

  FileHandle holder = kNoFile;
  FileOpen(root + "locked.xml", FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
           &holder);
  ASSERT_NE(holder, kNoFile);
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", cut_off);
  FileClose(holder);

  std::string expected;
  for (const Document& d : documents)
    if (d.selected) expected += root + d.name + "\r\n";
  expected += root + "on.xml\r\n";
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), expected);
}

TEST(ScanListing, MissingListingStillEmptiesTheListFile) {
  std::string root = MakeScratchFolder();
  WriteWholeFile(root + "LIST.TMP", "old content\r\n");
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01");
  EXPECT_TRUE(FileExistsForTest(root + "LIST.TMP"));
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), "");
}

TEST(ScanListing, ReadsListingLinesOfAnyLength) {
  std::string root = MakeScratchFolder();
  std::string listing = std::string(70000, 'x') + "\r\n" + root + "short.xml\r\n";
  WriteWholeFile(root + "short.xml", Invoice("2025-01-01"));
  WriteWholeFile(root + "DIR.TMP", listing);
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01");
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), root + "short.xml\r\n");
}

// ReadElementText over a whole file, opened afresh.
std::string ElementOfFile(const std::string& path, std::string_view name, size_t limit,
                          BlockSizes blocks, bool* read_ok = nullptr) {
  FileHandle file = kNoFile;
  FileOpen(path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &file);
  EXPECT_NE(file, kNoFile) << path;
  std::string buffer, text;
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
  for (int round = 0; round < 150; ++round) {
    std::string document(next() % 60, ' ');
    for (char& c : document) c = alphabet[next() % alphabet.size()];
    if (round % 2 == 0) document.insert(next() % (document.size() + 1), "<AB>");
    if (round % 3 == 0) document.insert(next() % (document.size() + 1), "</AB>");
    WriteWholeFile(path, document);
    std::string whole(XmlElementText(document, "AB"));
    for (size_t block = 1; block <= document.size() + 1; ++block) {
      ASSERT_EQ(ElementOfFile(path, "AB", std::string::npos, {block, block}), whole)
          << document << " / block " << block;
      ASSERT_EQ(ElementOfFile(path, "AB", 2, {block, block}), whole.substr(0, 2)) << document;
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
    FileOpen(root + "doc.xml", FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
             &file);
    std::string buffer, text;
    EXPECT_TRUE(ReadElementText(file, "IssueDate", 11, {4096, 8192}, &buffer, &text)) << c.name;
    FileClose(file);
    EXPECT_EQ(text, c.expected) << c.name;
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
    std::filesystem::resize_file(path, c.before.size() + hole);
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << c.after;
    }
    std::string whole(XmlElementText(ReadWholeFile(path), "IssueDate"));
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
  FileOpen(path, FileAccess::kWrite, FileCreate::kOpenExisting, FileShare::kExclusive, &file);
  ASSERT_NE(file, kNoFile);
  std::string buffer, text = "stale";
  EXPECT_FALSE(ReadElementText(file, "IssueDate", 11, {}, &buffer, &text));
  FileClose(file);
  EXPECT_EQ(text, "");
}

// The scan as it was made before documents were read in parallel, kept as the reference: one
// document after the other, each read whole, then XmlElementText over all of it.
void OneAtATimeScan(const std::string& listing_path, const std::string& list_path,
                    const std::string& cut_off) {
  FileHandle listing = kNoFile;
  FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
           &listing);
  FileHandle list = kNoFile;
  FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive, &list);
  LineReader reader;
  LineReaderStart(&reader, listing);
  std::string line, document;
  while (ReadLine(&reader, &line)) {
    FileHandle file = kNoFile;
    FileOpen(line, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive, &file);
    if (file == kNoFile || !FileReadAll(file, &document)) document.clear();
    FileClose(file);
    if (XmlElementText(document, "IssueDate") < cut_off) continue;
    ConsoleColumnOne();
    ConsolePrint(line);
    ConsoleZone();
    FileWrite(list, line + "\r\n");
  }
  ConsoleNewLine();
  FileClose(listing);
  FileClose(list);
}

// What a scan leaves: the list file and, where standard output can be captured, the console bytes.
struct ScanOutcome {
  std::string list;
  std::string console;
  bool operator==(const ScanOutcome&) const = default;
};

template <typename Scan>
ScanOutcome Outcome(const std::string& root, Scan scan) {
  ScanOutcome outcome;
#if GTEST_HAS_STREAM_REDIRECTION && !defined(_WIN32)
  testing::internal::CaptureStdout();
  scan();
  ConsoleFlush();
  outcome.console = testing::internal::GetCapturedStdout();
#else
  scan();  // the Windows console is a screen buffer, not standard output
#endif
  outcome.list = ReadWholeFile(root + "LIST.TMP");
  return outcome;
}

// Random document trees: the parallel scan, with any number of readers and any block size, leaves
// the same list file and console output as the one-at-a-time scan over whole documents.
TEST(ScanListing, SameListAndConsoleAsOneDocumentAtATime) {
  const std::string cut_off = "2024-10-01";
  const std::vector<std::string> dates = {"2024-10-01",   "2024-09-30", "2025-01-01T10:00",
                                          " 2025-01-01",  "2024-10-0",  "",
                                          "2024-10-01\\n"};
  // Bytes that look like parts of the tags, put before and after the element.
  const std::vector<std::string> litter = {"<IssueDat", "</IssueDate", "<Issue", "IssueDate>", "<",
                                           "</",        "x",           "\n",     "<IssueDate "};
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int tree = 0; tree < 3; ++tree) {
    std::string root = MakeScratchFolder();
    std::filesystem::create_directory(root + "sub");
    std::string listing;
    std::vector<std::string> locked;
    for (int i = 0; i < 150; ++i) {
      std::string name = root + (i % 4 == 0 ? "sub" : "") + std::string(i % 4 == 0 ? "/" : "") +
                         "doc" + std::to_string(i) + ".xml";
#ifdef _WIN32
      std::replace(name.begin(), name.end(), '/', '\\');
#endif
      if (next() % 8 == 0) {  // an empty line, or a document listed twice
        listing += next() % 2 ? "\r\n" : listing.substr(0, listing.find("\r\n") + 2);
      }
      listing += name + "\r\n";
      std::string document;
      // Padding of every length up to 40, so that the tags straddle each small block size's
      // boundaries at every offset.
      for (int k = 0; k < i % 41;) {
        const std::string& piece = litter[next() % litter.size()];
        document += piece;
        k += static_cast<int>(piece.size());
      }
      const std::string& date = dates[next() % dates.size()];
      switch (next() % 12) {
        case 0:  // vanished between the listing and the read
          continue;
        case 1:
          WriteWholeFile(name, "");
          continue;
        case 2:  // unreadable: a folder with a document's name
          std::filesystem::create_directory(name);
          continue;
        case 3:
          locked.push_back(name);
          document += "<IssueDate>2030-01-01</IssueDate>";
          break;
        case 4:  // no closing tag
          document += "<IssueDate>" + date + "<IssueDate>";
          break;
        case 5:  // an attachment after the element, or before it
          document += next() % 2 ? "<IssueDate>" + date + "</IssueDate>" + std::string(30000, 'A')
                                 : std::string(30000, 'A') + "<IssueDate>" + date + "</IssueDate>";
          break;
        default:
          document += "<IssueDate>" + date + "</IssueDate>";
      }
      document += litter[next() % litter.size()];
      WriteWholeFile(name, document);
    }
    WriteWholeFile(root + "DIR.TMP", listing);
    std::vector<OwnedFile> holders(locked.size());
    for (size_t i = 0; i < locked.size(); ++i)
      FileOpen(locked[i], FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
               holders[i].put());

    ScanOutcome reference =
        Outcome(root, [&] { OneAtATimeScan(root + "DIR.TMP", root + "LIST.TMP", cut_off); });
    ASSERT_NE(reference.list, "");
    for (int readers : {0, 1, 3, 16}) {
      for (size_t block : {size_t{1}, size_t{7}, size_t{16}, size_t{16384}}) {
        if (block == 1 && readers != 1) continue;  // a byte at a time is slow; once is enough
        WriteWholeFile(root + "LIST.TMP", "old content\r\n");
        ScanOutcome parallel = Outcome(root, [&] {
          ScanListing(root + "DIR.TMP", root + "LIST.TMP", cut_off, {readers, {block, block}});
        });
        ASSERT_EQ(parallel.list, reference.list) << "readers " << readers << ", block " << block;
        ASSERT_EQ(parallel.console, reference.console)
            << "readers " << readers << ", block " << block;
      }
    }
  }
}

}  // namespace
