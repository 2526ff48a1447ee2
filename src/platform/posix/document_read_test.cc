#include "platform/document_read.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <thread>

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

}  // namespace
