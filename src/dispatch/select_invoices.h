#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dispatch/document_listing.h"
#include "dispatch/element_reader.h"
#include "dispatch/reader_pool.h"
#include "platform/files.h"
#include "platform/work_file.h"

// How ScanListing reads the documents. Only tests and benchmarks change it. The fields but `blocks`
// are the pool's (PoolSettings).
struct ScanSettings {
  // Reading threads besides the caller's. -1: one per hardware thread, 2 to 16 (FirstReaders), to
  // begin with, and more, up to 128, while documents take long to read (on a network share they
  // wait mostly for their opens). 0: the caller reads one document after the other, as it does
  // when the system gives no thread.
  int readers = -1;
  BlockSizes blocks;
  // A read that takes longer than this many microseconds counts as slow, for adding readers.
  int64_t slow_read_us = 200;
  // Listed documents in flight, read or waiting to be taken in order: room for the readers to run
  // ahead of one that waits (for a slow open, or for a processor on a busy machine).
  size_t window = 4096;
  // False leaves every document to the readers (PoolSettings::caller_reads), so that a test can see
  // the pool do the work.
  bool caller_reads = true;
  // Documents in flight at most once the readers read many at a time, tried when most reads are
  // slow (on a disk that has to fetch them); 0: never (PoolSettings::deepest). `deep_now`: from the
  // first document.
  size_t deepest = 128;
  bool deep_now = false;
};

// A listed document that could not be opened or read.
struct UnreadDocument {
  std::string path;
  Error error;
};

// What a selection found besides the documents it selected.
struct SelectionReport {
  ListingReport listing;
  uint64_t selected = 0;
  std::vector<UnreadDocument> unread;  // in listing order
  // The error of the list file's creation or of the first of its writes that failed, after which
  // nothing more is written into it; none when it holds every selected document.
  Error list_error;
  FileIdentity list_identity;  // the list file this run created
  // Who read the documents: the pool's readers, and the caller (one refused by another holder
  // counts twice, as the caller reads it again alone).
  uint64_t read_by_readers = 0;
  uint64_t read_by_caller = 0;
  size_t readers_started = 0;  // reader threads started, those added while reads were slow included
  uint64_t read_deep = 0;      // documents readers read many at a time
};

// Reads the listing file line by line and writes into the list file, and shows, every listed
// document whose IssueDate is on or after `cut_off`. The list file is created or emptied first.
// Several documents are read at once; the results are taken in listing order, so the console and
// the list file get exactly what reading one document after the other would give.
void ScanListing(const std::string& listing_path, const std::string& list_path,
                 const std::string& cut_off, const ScanSettings& settings = {},
                 SelectionReport* report = nullptr);

// Lists the documents below the data root's DOCUMENT folder into the listing file and writes into
// the list file, and shows, every listed document whose IssueDate is on or after `cut_off`: the
// same list file and console as ScanListing over the finished listing file. Each document goes to
// the readers as soon as it is listed; none is read when the listing file cannot be created.
void SelectInvoices(const std::string& data_root, const std::string& listing_path,
                    const std::string& list_path, const std::string& cut_off,
                    SelectionReport* report = nullptr, const ScanSettings& settings = {});
