// The selection alone, as the run makes it: the OEM code page in force, the listing streamed into
// the scan.
// Usage: select_bench [--listing-only] [--readers N] [--first-block BYTES] [--deepest N] [--deep]
// DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF (the data root ends with "/"). --readers 0 reads one
// document after the other on the calling thread; --deepest N keeps at most N documents in flight
// once the readers read many at a time (0: never), --deep has them do so from the first;
// --listing-only makes the listing and stops. With SELECT_BENCH_COUNTS set, the readers started and
// who read the documents go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch/document_listing.h"
#include "dispatch/select_invoices.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  ScanSettings settings;
  SelectionReport report;
  bool listing_only = false;
  if (argc > 1 && std::strcmp(argv[1], "--listing-only") == 0) {
    listing_only = true;
    --argc;
    ++argv;
  }
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "--deep") == 0) {
      settings.deep_now = true;
      --argc;
      ++argv;
      continue;
    }
    if (argc <= 2) break;
    if (std::strcmp(argv[1], "--readers") == 0)
      settings.readers = std::atoi(argv[2]);
    else if (std::strcmp(argv[1], "--first-block") == 0)
      settings.blocks.first = std::strtoul(argv[2], nullptr, 10);
    else if (std::strcmp(argv[1], "--deepest") == 0)
      settings.deepest = std::strtoul(argv[2], nullptr, 10);
    else
      break;
    argc -= 2;
    argv += 2;
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: select_bench [--listing-only] [--readers N] [--first-block BYTES] "
                 "[--deepest N] [--deep] DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF\n");
    return 2;
  }
  SetUpAllocatorForThreadPool();  // as the job does
  ConsoleSetup();
  SetConversionCodePage(CodePage::kOem);
  if (listing_only)
    MakeDocumentListing(argv[1], argv[2]);
  else
    SelectInvoices(argv[1], argv[2], argv[3], argv[4], &report, settings);
  ConsoleFlush();
  if (std::getenv("SELECT_BENCH_COUNTS"))
    std::fprintf(stderr,
                 "readers started %zu, read by readers %llu (%llu many at a time), by the caller "
                 "%llu\n",
                 report.readers_started, static_cast<unsigned long long>(report.read_by_readers),
                 static_cast<unsigned long long>(report.read_deep),
                 static_cast<unsigned long long>(report.read_by_caller));
  return 0;
}
