// The selection alone, as the run makes it: the OEM code page in force, the listing, then the scan.
// Usage: select_bench [--readers N] DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF (the data root ends
// with "/"). --readers 0 reads one document after the other on the calling thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/code_page.h"
#include "dispatch/select_invoices.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  ScanSettings settings;
  if (argc > 2 && std::strcmp(argv[1], "--readers") == 0) {
    settings.readers = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: select_bench [--readers N] DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF\n");
    return 2;
  }
  ConsoleSetup();
  SetConversionCodePage(CodePage::kOem);
  MakeDocumentListing(argv[1], argv[2]);
  ScanListing(argv[2], argv[3], argv[4], settings);
  ConsoleFlush();
  return 0;
}
