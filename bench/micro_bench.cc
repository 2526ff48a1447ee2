// Micro-benchmarks of the element lookup, the profile reader and writer, and the date arithmetic.
// Run from a scratch folder: the profile benchmarks make their files in the current directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dates/date_add.h"
#include "dates/packed_digits.h"
#include "dispatch/job_files.h"
#include "dispatch/select_invoices.h"
#include "platform/files.h"
#include "profile/profile_read.h"
#include "profile/profile_write.h"

namespace {

// A document of about 13 KB shaped like the corpus: IssueDate about a quarter of the way in, dense
// markup before it, invoice lines and a signature block after it.
std::string InvoiceDocument() {
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"x\">\n<FileHeader>"
      "<SchemaVersion>3.2.2</SchemaVersion><Modality>I</Modality></FileHeader>\n<Parties>\n";
  while (head.size() < 3300)
    head +=
        "<AddressInSpain><Address>Carrer de Mallorca, 101</Address><PostCode>08036</PostCode>"
        "<Town>Barcelona</Town><CountryCode>ESP</CountryCode></AddressInSpain>\n";
  head +=
      "</Parties>\n<Invoices><Invoice><InvoiceHeader><InvoiceNumber>0000042</InvoiceNumber>"
      "</InvoiceHeader><InvoiceIssueData>\n<IssueDate>2025-11-14</IssueDate>\n"
      "<OperationDate>2025-11-14</OperationDate></InvoiceIssueData>\n<Items>\n";
  std::string doc = head;
  while (doc.size() < 9000)
    doc +=
        "<InvoiceLine><ItemDescription>Hores de manteniment</ItemDescription><Quantity>3.0"
        "</Quantity><UnitPriceWithoutTax>45.00</UnitPriceWithoutTax><TotalCost>135.00</TotalCost>"
        "</InvoiceLine>\n";
  doc += "</Items></Invoice></Invoices>\n<ds:Signature><ds:SignatureValue>\n";
  while (doc.size() < 13300)
    doc += "MIIHdTCCBl2gAwIBAgIQXyZ3o5m1lq0tYb4Xb8mFezANBgkqhkiG9w0BAQsFADBHMQswCQYDVQQGEwJF\n";
  doc += "</ds:SignatureValue></ds:Signature>\n</fe:Facturae>\n";
  return doc;
}

void BM_XmlElementText(benchmark::State& state) {
  const std::string doc = InvoiceDocument();
  for (auto _ : state) benchmark::DoNotOptimize(XmlElementText(doc, "IssueDate"));
}
BENCHMARK(BM_XmlElementText);

void BM_XmlElementTextNested(benchmark::State& state) {
  const std::string doc = InvoiceDocument();
  for (auto _ : state)
    benchmark::DoNotOptimize(XmlElementText(doc, "Invoices/Invoice/InvoiceIssueData/IssueDate"));
}
BENCHMARK(BM_XmlElementTextNested);

// A profile file of about 1 MB: 1,000 sections of 25 keys; the key looked up is in the last one.
const char kProfile[] = "bench_profile.ini";
const char kCopy[] = "bench_copy.ini";
const char kCopyTemporary[] = "bench_copy.tmp";

std::string ProfileText() {
  std::string text;
  char line[96];
  for (int s = 1; s <= 1000; ++s) {
    std::snprintf(line, sizeof line, "[Seccio%04d]\r\n", s);
    text += line;
    for (int k = 1; k <= 25; ++k) {
      std::snprintf(line, sizeof line, "Clau%02d=Valor de la clau %02d de la seccio %04d\r\n", k, k,
                    s);
      text += line;
    }
  }
  return text;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  OwnedFile file;
  return FileOpen(path, FileAccess::kWrite, FileCreate::kCreateAlways, FileShare::kExclusive,
                  file.put()) == 0 &&
         FileWrite(file.get(), text) == 0;
}

void BM_ProfileRead(benchmark::State& state) {
  const std::string text = ProfileText();
  if (!WriteWhole(kProfile, text)) return state.SkipWithError("cannot write the profile file");
  for (auto _ : state) benchmark::DoNotOptimize(ProfileRead(kProfile, "Seccio1000", "Clau25"));
  if (ProfileRead(kProfile, "Seccio1000", "Clau25") != "Valor de la clau 25 de la seccio 1000")
    state.SkipWithError("the key was not found");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProfileRead)->Unit(benchmark::kMicrosecond);

// One key of the last section rewritten; the value alternates so that every write changes the file.
void BM_ProfileWrite(benchmark::State& state) {
  if (!WriteWhole(kProfile, ProfileText()))
    return state.SkipWithError("cannot write the profile file");
  int64_t round = 0;
  for (auto _ : state) ProfileWrite(kProfile, "Seccio1000", "Clau25", round++ % 2 ? "u" : "dos");
  std::string value = ProfileRead(kProfile, "Seccio1000", "Clau25");
  if (value != "u" && value != "dos") state.SkipWithError("the key was not written");
}
BENCHMARK(BM_ProfileWrite)->Unit(benchmark::kMicrosecond);

// The floor for ProfileWrite: the same file copied in-process through a temporary file that is
// flushed and then put in place, as the writer does.
void BM_CopyWithFlush(benchmark::State& state) {
  if (!WriteWhole(kProfile, ProfileText()))
    return state.SkipWithError("cannot write the profile file");
  std::string content;
  for (auto _ : state) {
    OwnedFile in, out;
    bool ok = FileOpen(kProfile, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
                       in.put()) == 0 &&
              FileReadAll(in.get(), &content) == 0;
    in.reset();
    ok = ok &&
         FileOpen(kCopyTemporary, FileAccess::kWrite, FileCreate::kCreateNew, FileShare::kExclusive,
                  out.put()) == 0 &&
         FileWrite(out.get(), content) == 0 && FileFlush(out.get()) == 0;
    out.reset();
    if (!ok || FileReplace(kCopyTemporary, kCopy) != 0) return state.SkipWithError("copy failed");
  }
  (void)FileDelete(kCopy);
}
BENCHMARK(BM_CopyWithFlush)->Unit(benchmark::kMicrosecond);

// A run's job files: the earlier ones removed, then the eleven writes, each through a writers' turn
// and a temporary that replaces the file, none flushed.
void BM_JobFiles(benchmark::State& state) {
  std::vector<FailedWrite> failed;
  for (auto _ : state) {
    WriteJobFiles("", "./JOBTAR.INI", "./JOBHTTP.INI", ".\\ABCDEFGH.TAR", ".\\LIST.TMP",
                  "B12345678", &failed);
  }
  if (!failed.empty()) state.SkipWithError("a job-file write failed");
}
BENCHMARK(BM_JobFiles)->Unit(benchmark::kMicrosecond);

// Its floor: each of the two files written whole once into a temporary that then replaces it.
void BM_JobFilesWhole(benchmark::State& state) {
  const std::string packer_job =
      "[Tar]\r\nArchive=.\\ABCDEFGH.TAR\r\nFileList=.\\LIST.TMP\r\nSend=HTTP\r\n";
  const std::string upload_job =
      "[URL]\r\nSite=localhost\r\nPort=80\r\nPage=/proves/factsrv.php\r\nMethod=POST\r\n"
      "Show=1\r\n[Vars]\r\n1=NIF=B12345678\r\n[Files]\r\n1=.\\ABCDEFGH.TAR\r\n";
  for (auto _ : state) {
    for (const auto& [file, text] :
         {std::pair{"./JOBTAR.INI", &packer_job}, std::pair{"./JOBHTTP.INI", &upload_job}}) {
      OwnedFile out;
      bool ok = FileOpen(kCopyTemporary, FileAccess::kWrite, FileCreate::kCreateNew,
                         FileShare::kExclusive, out.put()) == 0 &&
                FileWrite(out.get(), *text) == 0;
      out.reset();
      if (!ok || FileReplace(kCopyTemporary, file, FileSync::kNoFlush) != 0)
        return state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_JobFilesWhole)->Unit(benchmark::kMicrosecond);

// DateAdd over a span of 10,000 days, in days and in months, and across the calendar switch-over.
void BM_DateAdd(benchmark::State& state, const char* start, int32_t amount, const char* unit) {
  const std::string date = PackDigits(start);
  for (auto _ : state) benchmark::DoNotOptimize(DateAdd(date, amount, unit));
}
BENCHMARK_CAPTURE(BM_DateAdd, days_forward, "20000101", 10000, "D");
BENCHMARK_CAPTURE(BM_DateAdd, days_back, "20270518", -10000, "D");
BENCHMARK_CAPTURE(BM_DateAdd, days_over_switch, "15700101", 10000, "D");
BENCHMARK_CAPTURE(BM_DateAdd, months_back, "20270518", -6, "M");

}  // namespace

BENCHMARK_MAIN();
