#include "platform/document_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/test_support.h"

namespace {

size_t OwnStackSize() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

TEST(ReaderThread, OnlyTheReadersGetTheSmallStack) {
  size_t reader = 0;
  ReaderThread thread;
  ASSERT_TRUE(StartReaderThread([](void* size) { *static_cast<size_t*>(size) = OwnStackSize(); },
                                &reader, &thread));
  JoinReaderThread(thread);
  size_t later = 0;
  std::thread([&later] { later = OwnStackSize(); }).join();
  if (later <= 2 * 1024 * 1024) GTEST_SKIP() << "the default stack is small already";
  EXPECT_GT(reader, 0u);
  EXPECT_LE(reader, 2 * 1024 * 1024u);
  EXPECT_GT(later, reader);  // a thread started after a reader keeps the process's default
}

// Each read comes back once, with its tag, from its file's own position, which it moves on as a
// read() would; a read that fails comes back with the system's error, and one queued behind
// nothing but a wait.
TEST(ReadQueue, ReadsEachFileFromItsPositionAndGivesEveryReadBackOnce) {
  ReadQueue* queue = ReadQueueOpen(8);
  if (!queue) GTEST_SKIP() << "the kernel gives no io_uring here";
  std::string root = MakeScratchFolder();
  constexpr int kFiles = 20;  // more than the depth: read in two rounds and a half
  std::vector<std::string> contents;
  std::vector<OwnedFile> files(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(std::string(static_cast<size_t>(i) * 7, 'a' + static_cast<char>(i)) +
                       "<end>" + std::to_string(i));
    WriteWholeFile(root + std::to_string(i), contents.back());
    ASSERT_EQ(FileOpen(root + std::to_string(i), FileAccess::kRead, FileCreate::kOpenExisting,
                       FileShare::kExclusive, files[i].put()),
              kErrNone);
    if (i % 2) {
      ASSERT_EQ(FileSeek(files[i].get(), 3), kErrNone);
    }
  }
  std::vector<std::string> buffers(kFiles, std::string(64, '\0'));
  std::vector<int> given_back(kFiles, 0);
  ReadDone done[8];
  EXPECT_EQ(ReadQueueTake(queue, done, 8, true), 0u);  // nothing in flight: no wait
  int queued = 0, in_flight = 0;
  while (queued < kFiles || in_flight > 0) {
    while (queued < kFiles && in_flight < 8) {
      ReadQueueAdd(queue, files[queued].get(), buffers[queued].data(), 64,
                   static_cast<uint64_t>(queued));
      ++queued;
      ++in_flight;
    }
    size_t n = ReadQueueTake(queue, done, 8, true);
    ASSERT_GT(n, 0u);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_LT(done[k].tag, static_cast<uint64_t>(kFiles));
      int i = static_cast<int>(done[k].tag);
      ++given_back[i];
      --in_flight;
      ASSERT_TRUE(done[k].read) << i;
      EXPECT_EQ(done[k].error, kErrNone) << i;
      const size_t from = i % 2 ? 3 : 0;
      std::string expected = contents[i].substr(from, 64);
      EXPECT_EQ(buffers[i].substr(0, static_cast<size_t>(done[k].count)), expected) << i;
      // The position moved past what the queue read.
      char rest[256];
      int64_t more = -1;
      EXPECT_EQ(FileRead(files[i].get(), rest, sizeof rest, &more), kErrNone);
      EXPECT_EQ(std::string(rest, static_cast<size_t>(more)),
                contents[i].substr(std::min(contents[i].size(), from + 64)))
          << i;
    }
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(given_back[i], 1) << i;

  int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  char byte;
  ReadQueueAdd(queue, folder, &byte, 1, 77);
  ASSERT_EQ(ReadQueueTake(queue, done, 8, true), 1u);
  EXPECT_EQ(done[0].tag, 77u);
  EXPECT_TRUE(done[0].read);
  EXPECT_EQ(done[0].count, 0);
  EXPECT_EQ(done[0].error.system, EISDIR);
  close(folder);
  ReadQueueClose(queue);
}

}  // namespace
