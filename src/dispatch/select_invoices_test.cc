#include "dispatch/select_invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text_lines.h"
#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/system_seam_for_tests.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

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
  std::filesystem::create_directory(root + "folder.xml");
  listing += root + "folder.xml\r\n";   // not a file
  listing += root + "gone/in.xml\r\n";  // its folder has gone
  listing += root + "on.xml";           // the last line needs no end
  WriteWholeFile(root + "DIR.TMP", listing);
  WriteWholeFile(root + "LIST.TMP", "old content\r\n");

  FileHandle holder = kNoFile;
  ASSERT_EQ(FileOpen(root + "locked.xml", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kExclusive, &holder),
            kErrNone);
  ASSERT_NE(holder, kNoFile);
  SelectionReport report;
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", cut_off, {}, &report);
  FileClose(holder);

  std::string expected;
  for (const Document& d : documents)
    if (d.selected) expected += root + d.name + "\r\n";
  expected += root + "on.xml\r\n";
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), expected);
  EXPECT_EQ(report.selected, 4u);
  EXPECT_EQ(report.list_error, kErrNone);
  // What could not be read, each with its error number, in the listing's order.
  std::vector<std::pair<std::string, int16_t>> unread;
  // The empty line names nothing to open; what the system says of an empty name differs.
  const int16_t kSomeError = -1;
  for (const UnreadDocument& u : report.unread)
    unread.emplace_back(u.path, u.path.empty() && u.error ? kSomeError : u.error.number);
  const std::vector<std::pair<std::string, int16_t>> expected_unread = {
      {root + "locked.xml", kErrAccessDenied},
      {root + "gone.xml", kErrFileNotFound},
      {"", kSomeError},
      {root + "folder.xml", kErrAccessDenied},
      {root + "gone/in.xml", kErrPathNotFound},
  };
  EXPECT_EQ(unread, expected_unread);
}

// Documents whose open or read fails on cue, through the system seam: each is named for what
// befalls it. The codes the fakes give are the system's as far as the selection can tell.
constexpr int32_t kOpenFault = 5, kReadFault = 6, kHeldCode = 32;
constexpr int32_t kNoSuchFile = 2;  // what the system says of an open of a missing file, on both
std::atomic<bool> g_refused_once{false};
std::atomic<FileHandle> g_failing_read{kNoFile};

Error OpenOnCue(const std::string& path, FileAccess access, FileCreate create, FileShare share,
                FileHandle* file) {
  *file = kNoFile;
  if (path.ends_with("open-fails.xml")) return PathAccessError(kOpenFault);
  if (path.ends_with("held.xml")) return Error(kErrAccessDenied, kHeldCode);
  if (path.ends_with("held-once.xml") && !g_refused_once.exchange(true))
    return Error(kErrAccessDenied, kHeldCode);
  if (path.ends_with("vanishes.xml")) std::filesystem::remove(path);  // deleted since listed
  Error error = FileOpen(path, access, create, share, file);
  if (!error && path.ends_with("read-fails.xml")) g_failing_read = *file;
  return error;
}

Error ReadOnCue(FileHandle file, char* buffer, size_t size, int64_t* count) {
  FileHandle failing = file;
  if (g_failing_read.compare_exchange_strong(failing, kNoFile)) {  // its first read, once
    *count = 0;
    return PathAccessError(kReadFault);
  }
  return FileRead(file, buffer, size, count);
}

TEST(ScanListing, OpensAndReadsThatFailAreReportedWithTheSystemsCodeInListingOrder) {
  std::string root = MakeScratchFolder();
  const char* names[] = {"open-fails.xml", "held-once.xml",  "held.xml",
                         "vanishes.xml",   "read-fails.xml", "plain.xml"};
  std::string listing;
  for (const char* name : names) listing += root + name + "\r\n";
  WriteWholeFile(root + "DIR.TMP", listing);
  ScanSettings alone, by_readers;
  alone.readers = 0;
  by_readers.readers = 4;
  by_readers.caller_reads = false;
  const struct {
    const char* what;
    ScanSettings settings;
  } cases[] = {{"the caller alone", alone}, {"the readers", by_readers}, {"both", {}}};
  ScopedSeam seam({.document_open = OpenOnCue, .document_read = ReadOnCue});
  for (const auto& c : cases) {
    for (const char* name : names) WriteWholeFile(root + name, Invoice("2024-10-02"));
    g_refused_once = false;
    SelectionReport report;
    ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01", c.settings, &report);

    // Refused for a moment, the document is read again alone, and selected.
    EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), root + "held-once.xml\r\n" + root + "plain.xml\r\n")
        << c.what;
    EXPECT_FALSE(FileExistsForTest(root + "vanishes.xml")) << c.what;
    std::vector<std::pair<std::string, Error>> unread;
    for (const UnreadDocument& u : report.unread) unread.emplace_back(u.path, u.error);
    const std::vector<std::pair<std::string, Error>> expected = {
        {root + "open-fails.xml", PathAccessError(kOpenFault)},
        {root + "held.xml", Error(kErrAccessDenied, kHeldCode)},
        {root + "vanishes.xml", Error(kErrFileNotFound, kNoSuchFile)},
        {root + "read-fails.xml", PathAccessError(kReadFault)},
    };
    EXPECT_EQ(unread, expected) << c.what;
  }
}

TEST(ScanListing, MissingListingStillEmptiesTheListFile) {
  std::string root = MakeScratchFolder();
  WriteWholeFile(root + "LIST.TMP", "old content\r\n");
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01");
  EXPECT_TRUE(FileExistsForTest(root + "LIST.TMP"));
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), "");
}

TEST(ScanListing, ReportsAListFileThatCouldNotBeWritten) {
  std::string root = MakeScratchFolder();
  WriteWholeFile(root + "a.xml", Invoice("2025-01-01"));
  WriteWholeFile(root + "DIR.TMP", root + "a.xml\r\n");
  std::filesystem::create_directory(root + "folder.tmp");
  const struct {
    std::string list_path;
    int16_t error;  // -1: any error
  } cases[] = {
      {root + "LIST.TMP", kErrNone},
      {root + "missing/LIST.TMP", kErrPathNotFound},
      {root + "folder.tmp", -1},
  };
  for (const auto& c : cases) {
    SelectionReport report;
    report.list_error = -1;
    ScanListing(root + "DIR.TMP", c.list_path, "2024-10-01", {}, &report);
    EXPECT_EQ(report.selected, 1u) << c.list_path;  // the console shows it all the same
    if (c.error < 0)
      EXPECT_NE(report.list_error, kErrNone) << c.list_path;
    else
      EXPECT_EQ(report.list_error, c.error) << c.list_path;
  }
}

TEST(ScanListing, ReadsListingLinesOfAnyLength) {
  std::string root = MakeScratchFolder();
  std::string listing = std::string(70000, 'x') + "\r\n" + root + "short.xml\r\n";
  WriteWholeFile(root + "short.xml", Invoice("2025-01-01"));
  WriteWholeFile(root + "DIR.TMP", listing);
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01");
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), root + "short.xml\r\n");
}

// The scan as it was made before documents were read in parallel, kept as the reference: one
// document after the other, each read whole, then XmlElementText over all of it.
void OneAtATimeScan(const std::string& listing_path, const std::string& list_path,
                    const std::string& cut_off) {
  FileHandle listing = kNoFile;
  EXPECT_EQ(FileOpen(listing_path, FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kExclusive, &listing),
            kErrNone);
  FileHandle list = kNoFile;
  EXPECT_EQ(FileOpen(list_path, FileAccess::kWrite, FileCreate::kCreateAlways,
                     FileShare::kExclusive, &list),
            kErrNone);
  LineReader reader;
  LineReaderStart(&reader, listing);
  std::string line, document;
  while (ReadLine(&reader, &line)) {
    FileHandle file = kNoFile;
    (void)FileOpen(line, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                   &file);
    if (file == kNoFile || FileReadAll(file, &document) != kErrNone) document.clear();
    FileClose(file);
    if (XmlElementText(document, "IssueDate") < cut_off) continue;
    ConsoleColumnOne();
    ConsolePrint(line);
    ConsoleZone();
    EXPECT_EQ(FileWrite(list, line + "\r\n"), kErrNone);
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
      EXPECT_EQ(FileOpen(locked[i], FileAccess::kRead, FileCreate::kOpenExisting,
                         FileShare::kExclusive, holders[i].put()),
                kErrNone);

    ScanOutcome reference =
        Outcome(root, [&] { OneAtATimeScan(root + "DIR.TMP", root + "LIST.TMP", cut_off); });
    ASSERT_NE(reference.list, "");
    for (int readers : {0, 1, 3, 16}) {
      for (size_t block : {size_t{1}, size_t{7}, size_t{16}, size_t{16384}}) {
        if (block == 1 && readers != 1) continue;  // a byte at a time is slow; once is enough
        // Readers that read many documents at a time, from the first, too.
        for (bool deep : {false, true}) {
          if (deep && readers == 0) continue;
          WriteWholeFile(root + "LIST.TMP", "old content\r\n");
          ScanSettings settings{readers, {block, block}, 200, 16};
          settings.deep_now = deep;
          ScanOutcome parallel = Outcome(
              root, [&] { ScanListing(root + "DIR.TMP", root + "LIST.TMP", cut_off, settings); });
          ASSERT_EQ(parallel.list, reference.list)
              << "readers " << readers << ", block " << block << ", deep " << deep;
          ASSERT_EQ(parallel.console, reference.console)
              << "readers " << readers << ", block " << block << ", deep " << deep;
        }
      }
    }
  }
}

// The listing streamed into the readers: the same listing file, list file and console as the
// listing made first and then scanned one document at a time, and nothing read when the listing
// file cannot be created.
TEST(SelectInvoices, SameAsTheListingThenOneDocumentAtATime) {
  const std::string cut_off = "2024-10-01";
  std::string root = MakeScratchFolder();
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  std::vector<std::string> folders = {"DOCUMENT/", "DOCUMENT/2024-09/", "DOCUMENT/2024-10/",
                                      "DOCUMENT/2024-10/b/"};
  for (const std::string& folder : folders) std::filesystem::create_directories(root + folder);
  std::vector<OwnedFile> holders;
  // More documents than the window holds, so that the listing waits for the readers.
  for (int i = 0; i < 2500; ++i) {
    std::string name = root + folders[next() % folders.size()] + "d" + std::to_string(i) +
                       (i % 7 == 0    ? ".XML"
                        : i % 11 == 0 ? ".txt"
                                      : ".xml");
    std::string date = next() % 2 ? "2024-10-0" + std::to_string(1 + next() % 9) : "2024-09-30";
    switch (next() % 16) {
      case 0:
        std::filesystem::create_directory(name);  // a folder with a document's name
        continue;
      case 1:
        WriteWholeFile(name, "<IssueDate>2030-01-01</IssueDate>");
        holders.emplace_back();
        EXPECT_EQ(FileOpen(name, FileAccess::kRead, FileCreate::kOpenExisting,
                           FileShare::kExclusive, holders.back().put()),
                  kErrNone);
        continue;
      case 2:
        WriteWholeFile(name, std::string(20000, 'A') + "<IssueDate>" + date + "</IssueDate>");
        continue;
      default:
        WriteWholeFile(name, "<x><IssueDate>" + date + "</IssueDate></x>");
    }
  }
  ScanOutcome reference = Outcome(root, [&] {
    MakeDocumentListing(root, root + "DIR.TMP");
    OneAtATimeScan(root + "DIR.TMP", root + "LIST.TMP", cut_off);
  });
  std::string listing = ReadWholeFile(root + "DIR.TMP");
  ASSERT_NE(reference.list, "");
  // -1: as many readers as the machine suggests, and (every read counting as slow) more added
  // while the scan runs.
  for (int readers : {0, 1, 16, -1}) {
    WriteWholeFile(root + "DIR.TMP", "old listing\r\n");
    SelectionReport report;
    ScanOutcome streamed = Outcome(root, [&] {
      SelectInvoices(root, root + "DIR.TMP", root + "LIST.TMP", cut_off, &report,
                     {readers, {64, 64}, 0, 1024});
    });
    EXPECT_EQ(streamed, reference) << "readers " << readers;
    EXPECT_EQ(ReadWholeFile(root + "DIR.TMP"), listing) << "readers " << readers;
    auto lines = [](const std::string& text) {
      return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_EQ(report.listing.listed, lines(listing));
    EXPECT_EQ(report.selected, lines(reference.list));
  }

  // A folder where the listing file goes: no listing, so nothing is read or selected.
  std::filesystem::remove(root + "DIR.TMP");
  std::filesystem::create_directory(root + "DIR.TMP");
  SelectionReport report;
  ScanOutcome none = Outcome(
      root, [&] { SelectInvoices(root, root + "DIR.TMP", root + "LIST.TMP", cut_off, &report); });
  EXPECT_EQ(none.list, "");
  EXPECT_EQ(report.selected, 0u);
  EXPECT_TRUE(report.unread.empty());
}

// The pool itself: with the caller leaving every document to the readers, the readers read them all
// and the output stays that of one document at a time. A pool whose sleeping readers are never
// woken, or that never grows, leaves the documents to the caller, and the counts show it.
TEST(ScanListing, TheReadersReadTheDocuments) {
  const std::string cut_off = "2024-10-01";
  std::string root = MakeScratchFolder();
  std::string listing, expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = root + "d" + std::to_string(i) + ".xml";
    std::string date = i % 3 ? "2024-10-02" : "2024-09-30";
    WriteWholeFile(name, "<a><IssueDate>" + date + "</IssueDate></a>");
    listing += name + "\r\n";
    if (i % 3) expected += name + "\r\n";
  }
  // Held by another program: a reader finds it refused, and the caller reads it again alone.
  std::string held = root + "d1.xml";
  OwnedFile holder;
  ASSERT_EQ(FileOpen(held, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kExclusive,
                     holder.put()),
            kErrNone);
  expected.erase(expected.find(held + "\r\n"), held.size() + 2);
  WriteWholeFile(root + "DIR.TMP", listing);
  const struct {
    int readers;
    int64_t slow_read_us;
    size_t window;
    bool deep;  // reading many documents at a time from the first
  } cases[] = {
      {1, 200, 4096, false},
      {4, 200, 16, false},   // the window full: the listing waits for the readers
      {-1, 0, 4096, false},  // every read slow, and no reading many at a time: readers are added
      {4, 200, 64, true},
      {2, 200, 4096, true},
  };
  ReadQueue* queue = ReadQueueOpen(1);
  const bool queues = queue != nullptr;  // this system gives queues of reads
  ReadQueueClose(queue);
  for (const auto& c : cases) {
    ScanSettings settings{c.readers, {}, c.slow_read_us, c.window};
    settings.caller_reads = false;
    settings.deepest = c.deep ? 512 : 0;
    settings.deep_now = c.deep;
    SelectionReport report;
    ScanListing(root + "DIR.TMP", root + "LIST.TMP", cut_off, settings, &report);
    EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), expected) << c.readers;
    EXPECT_EQ(report.read_by_readers, 300u) << c.readers;
    EXPECT_EQ(report.read_by_caller, 1u) << c.readers;  // the held one, again
    EXPECT_EQ(report.read_deep, c.deep && queues ? 300u : 0u) << c.readers;
    if (c.readers > 0)
      EXPECT_EQ(report.readers_started, static_cast<size_t>(c.readers));
    else
      EXPECT_GT(report.readers_started,
                static_cast<size_t>(FirstReaders(std::thread::hardware_concurrency())));
  }
}

#ifndef _WIN32
// Readers that read many documents at a time judge what they open before they read it: a FIFO
// listed as a document, its writer's bytes waiting in it, keeps them, and it and a folder of a
// document's name are reported unread.
TEST(ScanListing, ReadingManyAtATimeReadsNothingButRegularFiles) {
  const std::string root = MakeScratchFolder();
  const std::string kept = "<IssueDate>2030-01-01</IssueDate>";
  WriteWholeFile(root + "a.xml", Invoice("2030-01-01"));
  ASSERT_EQ(mkfifo((root + "fifo.xml").c_str(), 0600), 0);
  int fifo = open((root + "fifo.xml").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // both ends
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
  std::filesystem::create_directory(root + "b.xml");
  WriteWholeFile(root + "DIR.TMP", root + "fifo.xml\r\n" + root + "b.xml\r\n" + root + "a.xml\r\n");
  ScanSettings settings;
  settings.readers = 2;
  settings.deep_now = true;
  settings.caller_reads = false;
  SelectionReport report;
  ScanListing(root + "DIR.TMP", root + "LIST.TMP", "2024-10-01", settings, &report);
  ReadQueue* queue = ReadQueueOpen(1);
  EXPECT_EQ(report.read_deep, queue ? 3u : 0u);
  ReadQueueClose(queue);
  EXPECT_EQ(ReadWholeFile(root + "LIST.TMP"), root + "a.xml\r\n");
  ASSERT_EQ(report.unread.size(), 2u);
  EXPECT_EQ(report.unread[0].path, root + "fifo.xml");
  EXPECT_EQ(report.unread[1].path, root + "b.xml");
  std::string left(kept.size() + 1, '\0');
  EXPECT_EQ(read(fifo, left.data(), left.size()), static_cast<ssize_t>(kept.size()));
  EXPECT_EQ(left.substr(0, kept.size()), kept);
  close(fifo);
}
#endif

TEST(JudgeReaders, AddsReadersWhileReadsAreSlowAndKeepsThemWhileTheyPay) {
  const struct {
    const char* what;
    ReaderGrowth before;
    ReadingPace pace;  // reads, slow, elapsed microseconds, readers
    bool judged;
    size_t add, allow;
    bool grows, settling;
  } cases[] = {
      {"no longer growing", {false}, {1000, 1000, 10, 16}, false, 0, 0, false, false},
      {"too few reads", {true}, {15, 15, 10, 8}, false, 0, 0, true, false},
      {"two reads for each reader", {true}, {79, 79, 10, 40}, false, 0, 0, true, false},
      {"mostly fast: a busy machine", {true}, {16, 7, 100, 8}, true, 0, 0, true, false},
      {"half slow: up to the most at once", {true}, {16, 8, 100, 8}, true, 120, 0, true, true},
      {"short of the most", {true}, {192, 192, 100, 96}, true, 32, 0, true, true},
      {"at the most", {true}, {256, 256, 100, 128}, true, 0, 0, false, false},
      {"readers just added", {true, true, 0.1, 16}, {64, 64, 100, 32}, true, 0, 0, true, false},
      {"a quarter faster, still slow, short of the most: kept, more added",
       {true, false, 0.1, 8},
       {64, 64, 512, 32},
       true,
       96,
       0,
       true,
       true},
      {"a quarter faster, now fast: kept",
       {true, false, 0.1, 8},
       {64, 10, 512, 32},
       true,
       0,
       0,
       true,
       false},
      {"less: sent back", {true, false, 0.1, 8}, {64, 64, 520, 32}, true, 0, 8, false, false},
  };
  for (const auto& c : cases) {
    ReaderGrowth growth = c.before;
    GrowthStep step = JudgeReaders(&growth, c.pace);
    EXPECT_EQ(step.judged, c.judged) << c.what;
    EXPECT_EQ(step.add, c.add) << c.what;
    EXPECT_EQ(step.allow, c.allow) << c.what;
    EXPECT_EQ(growth.grows, c.grows) << c.what;
    EXPECT_EQ(growth.settling, c.settling) << c.what;
    if (c.add > 0) {  // the pace before, to judge the added readers by
      EXPECT_EQ(growth.readers_before, c.pace.readers) << c.what;
      EXPECT_DOUBLE_EQ(growth.pace_before, c.pace.reads / double(c.pace.elapsed_us)) << c.what;
    }
  }
  // The pace after readers were added is judged against the one before, and only once.
  ReaderGrowth growth{true, true, 0.1, 8};
  EXPECT_EQ(JudgeReaders(&growth, {64, 64, 100, 32}).allow, 0u);  // settling
  EXPECT_EQ(JudgeReaders(&growth, {64, 64, 1000, 32}).allow, 8u);
  EXPECT_FALSE(JudgeReaders(&growth, {1000, 1000, 1, 16}).judged);
}

TEST(JudgeReaders, TriesReadingManyAtATimeFirstAndKeepsItOnlyWhereItPays) {
  // Before: growing, not settling, the pace before (reads per microsecond), the readers before,
  // whether queues may be tried, whether they were just tried.
  const struct {
    const char* what;
    ReaderGrowth before;
    ReadingPace pace;  // reads, slow, elapsed microseconds, readers
    int deep;
    size_t add;
    bool grows, settling, can_deepen;
  } cases[] = {
      {"half slow: many at a time first",
       {true, false, 0, 0, true, false},
       {16, 8, 100, 8},
       1,
       0,
       true,
       true,
       true},
      {"mostly fast: nothing",
       {true, false, 0, 0, true, false},
       {16, 7, 100, 8},
       0,
       0,
       true,
       false,
       true},
      {"half slow, the opens too: readers added",
       {true, false, 0, 0, true, false},
       {16, 8, 100, 8, 4},
       0,
       120,
       true,
       true,
       true},
      {"a quarter faster: kept, and no reader added",
       {true, false, 0.1, 8, true, true},
       {64, 64, 512, 8},
       0,
       0,
       false,
       false,
       false},
      {"not faster, still slow: given up, readers added instead",
       {true, false, 0.1, 8, true, true},
       {64, 64, 1000, 8},
       -1,
       120,
       true,
       true,
       false},
      {"not faster, now fast: given up",
       {true, false, 0.1, 8, true, true},
       {64, 8, 1000, 8},
       -1,
       0,
       true,
       false,
       false},
  };
  for (const auto& c : cases) {
    ReaderGrowth growth = c.before;
    GrowthStep step = JudgeReaders(&growth, c.pace);
    EXPECT_TRUE(step.judged) << c.what;
    EXPECT_EQ(step.deep, c.deep) << c.what;
    EXPECT_EQ(step.add, c.add) << c.what;
    EXPECT_EQ(step.allow, 0u) << c.what;
    EXPECT_EQ(growth.grows, c.grows) << c.what;
    EXPECT_EQ(growth.settling, c.settling) << c.what;
    EXPECT_EQ(growth.can_deepen, c.can_deepen) << c.what;
    EXPECT_EQ(growth.deepening, c.deep == 1) << c.what;
  }
  // Once given up, reading many at a time is not tried again.
  ReaderGrowth growth{true, false, 0.1, 8, true, true};
  EXPECT_EQ(JudgeReaders(&growth, {64, 64, 1000, 8}).deep, -1);
  growth.grows = true;
  growth.settling = false;
  growth.pace_before = 0;
  EXPECT_EQ(JudgeReaders(&growth, {64, 64, 1000, 128}).deep, 0);
}

TEST(FirstReaders, OnePerHardwareThreadFrom2To16) {
  const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {3, 3}, {8, 8}, {64, 16}};
  for (auto [hardware, readers] : cases) EXPECT_EQ(FirstReaders(hardware), readers) << hardware;
}

}  // namespace
