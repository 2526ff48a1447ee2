#include "dispatch/select_invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

  FileHandle holder = FileOpen(root + "locked.xml", FileAccess::kRead, FileCreate::kOpenExisting,
                               FileShare::kExclusive);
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

}  // namespace
