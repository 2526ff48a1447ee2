// DocumentOpen answers as FileOpen's exclusive read does, on both systems.
#include "platform/document_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

std::string ReadAll(FileHandle file) {
  std::string text;
  char block[4];
  int64_t got = 0;
  while (FileRead(file, block, sizeof block, &got) == kErrNone && got > 0) text.append(block, got);
  return text;
}

TEST(DocumentOpen, AnswersAsTheExclusiveReadOpen) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "Invoice.xml", "<IssueDate>2025-01-01</IssueDate>");
  WriteWholeFile(folder + "held.xml", "x");
  WriteWholeFile(folder + "shared.xml", "x");
  std::filesystem::create_directory(folder + "folder.xml");
  std::vector<std::string> names = {"Invoice.xml", "invoice.XML",         "held.xml",
                                    "shared.xml",  "folder.xml",          "gone.xml",
                                    "gone/a.xml",  std::string("a\0b", 3)};
#ifndef _WIN32
  ASSERT_EQ(mkfifo((folder + "fifo.xml").c_str(), 0644), 0);  // would block an open that waits
  std::filesystem::create_symlink("/dev/zero", folder + "zero.xml");  // would read without end
  names.insert(names.end(), {"fifo.xml", "zero.xml"});
#endif
  // Another program holds one without sharing, and one with sharing.
  OwnedFile held, shared;
  ASSERT_EQ(FileOpen(folder + "held.xml", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kExclusive, held.put()),
            kErrNone);
  ASSERT_EQ(FileOpen(folder + "shared.xml", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kShared, shared.put()),
            kErrNone);
  for (const std::string& name : names) {
    // The reference: FileOpen's answer, taken with the same holders in place.
    OwnedFile expected_file, file;
    Error expected = FileOpen(folder + name, FileAccess::kRead, FileCreate::kOpenExisting,
                              FileShare::kExclusive, expected_file.put());
    expected_file.reset();
    Error error = DocumentOpen(folder + name, file.put());
    EXPECT_EQ(error, expected) << name;
    EXPECT_EQ(error == kErrNone, static_cast<bool>(file)) << name;
  }
  // The answers that matter, stated outright.
  OwnedFile file;
  EXPECT_EQ(DocumentOpen(folder + "held.xml", file.put()), kErrAccessDenied);
  EXPECT_EQ(DocumentOpen(folder + "shared.xml", file.put()), kErrAccessDenied);
  EXPECT_EQ(DocumentOpen(folder + "gone.xml", file.put()), kErrFileNotFound);
  EXPECT_NE(DocumentOpen(folder + "folder.xml", file.put()), kErrNone);
  ASSERT_EQ(DocumentOpen(folder + "invoice.XML", file.put()), kErrNone);
  EXPECT_EQ(ReadAll(file.get()), "<IssueDate>2025-01-01</IssueDate>");
  // While it is open here, no other program opens it, to read or to write.
  for (FileShare share : {FileShare::kShared, FileShare::kExclusive}) {
    OwnedFile other;
    EXPECT_EQ(FileOpen(folder + "Invoice.xml", FileAccess::kWrite, FileCreate::kOpenExisting, share,
                       other.put()),
              kErrAccessDenied);
  }
}

}  // namespace
