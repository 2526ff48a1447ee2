// The selection alone, as the run makes it: the OEM code page in force, then SelectInvoices.
// Usage: select_bench DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF (the data root ends with "/").
#include <cstdio>

#include "common/code_page.h"
#include "dispatch/select_invoices.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: select_bench DATA_ROOT LISTING_PATH LIST_PATH CUT_OFF\n");
    return 2;
  }
  ConsoleSetup();
  SetConversionCodePage(CodePage::kOem);
  SelectInvoices(argv[1], argv[2], argv[3], argv[4]);
  ConsoleFlush();
  return 0;
}
