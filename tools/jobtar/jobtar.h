// The packer: builds the archive described by JOBTAR.INI and, when asked, uploads it as JOBHTTP.INI
// describes. See README.md in this folder for the exit codes and the time-outs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum PackerExit : int {
  kExitOk = 0,         // archive built and, where asked, sent with a 2xx answer; or nothing to send
  kExitPackerJob = 1,  // JOBTAR.INI missing, or without Archive or FileList, or an unknown Send
  kExitFileList = 2,   // the list file cannot be read
  kExitArchive = 3,    // the archive cannot be created or written
  kExitUploadJob = 4,  // JOBHTTP.INI missing or refused (Site, Port, Page, Method, Vars, Files)
  kExitSendFile = 5,   // a file to send is missing or unreadable
  kExitConnect = 6,    // the server cannot be reached (name, refusal, connect time-out)
  kExitTimeOut = 7,    // connected, but the transfer did not end within its time-out
  kExitServerAnswer = 8,   // the server (or a proxy) refused it: an answer other than 2xx, 5xx, 429
  kExitTransfer = 9,       // any other failure of the transfer
  kExitUnreadable = 10,    // a listed file is there but cannot be read
  kExitTls = 11,           // no verified encrypted connection: certificate, host name, handshake
  kExitServerFailed = 12,  // the server (or a proxy) answered 5xx or 429 on the last try, or asked
                           // to be tried again later than the packer waits
  kExitTlsSetting = 13,    // JOBTAR_TLS, JOBTAR_TLS_PORT or JOBTAR_CA_FILE refused; nothing packed
  kExitLeftOut = 14,       // the rest packed and sent (or nothing to send), but listed files were
                      // refused: not beneath the data root's DOCUMENT folder, reached through a
                      // link, or not a regular file
};

// The longest pause that a server's Retry-After gets before a further try; a server that asks for
// a longer one is not tried again.
constexpr long kLongestRetryAfterSeconds = 300;

// The owner of a library's handle, freed by that library's own call.
template <auto kFree>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const {
    kFree(handle);
  }
};
template <class T, auto kFree>
using Owned = std::unique_ptr<T, FreeWith<kFree>>;

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct UploadJob {
  std::string site;
  long port = 80;
  std::string page;
  bool show = false;
  NamedValues vars;             // form field name, value (bytes as stored)
  NamedValues files;            // part name, path of the file (a text of the code page)
  std::string key;              // the Idempotency-Key of every try, sent quoted; none when empty
  bool tls = false;             // HTTPS on `port`, the server verified; never plain HTTP then
  std::string ca_certificates;  // the CAs to verify with (JOBTAR_CA_FILE's PEM text); empty: the
                                // system's store
};

// The keys of `section` in a profile file with their values, in file order, each key once (its
// first occurrence, as the profile reader finds it), read in one pass.
NamedValues SectionValues(const std::string& file, const std::string& section);

// Packs the files named one per line in `file_list` into `archive`: only regular files beneath the
// DOCUMENT folder of the current directory (the data root), opened without following any link.
// `packed` receives the number of files packed, `left_out` the number of listed files refused.
// Returns an exit code.
int PackFiles(const std::string& archive, const std::string& file_list, bool show, int* packed,
              int* left_out);

// Reads and checks the upload job file. Returns an exit code; the console says what was refused.
int ReadUploadJob(const std::string& path, UploadJob* job);

// The archive member name of a file's system path: the path relative, without leading "/", "."
// parts or doubled separators; ".." parts are resolved so that no member can point above the
// archive's root.
std::string MemberName(const std::string& native);

// Reads the encrypted upload's settings from the environment into the job: JOBTAR_TLS (1 on, 0 or
// empty off), JOBTAR_TLS_PORT (443) in place of the job's port, JOBTAR_CA_FILE (read here, and
// refused when it holds no certificate). A value that cannot be taken is refused, never read as
// plain HTTP. Returns an exit code; the console says why.
int ReadTlsSettings(UploadJob* job);

// True for a host name (letters, digits, ".", "-", "_") or a bracketed IPv6 address that
// parses as one (no zone).
bool SiteIsSafe(std::string_view site);
// True for a path that starts with "/" and holds only visible ASCII, no "\" and no "#".
bool PageIsSafe(std::string_view page);

// Sends the job's fields and files in one multipart/form-data POST. Returns an exit code.
int Upload(const UploadJob& job);

// The number of further tries that JOBTAR_RETRIES gives: a whole number from 0 to 10, blanks
// around it aside; anything else gives the default, 3.
long RetriesFromText(std::string_view text);

// The upload's idempotency key: the archive's file name, each byte other than an ASCII letter, a
// digit, ".", "_" and "-" written as "%HH" and the whole cut to 64 characters, then "-" and
// `random` (the hexadecimal digits drawn once for this run). The name tells a person which upload
// it is; the random part alone keeps two uploads of one archive name apart.
std::string IdempotencyKey(std::string_view archive, std::string_view random);

// A line that says why the packer failed (FailureLine), or what it passed over (WarningLine). When
// standard output is the journal (the scheduled service), the line carries the priority of an error
// or a warning, so that `journalctl -p warning` shows why; elsewhere it is an ordinary line.
void FailureLine(const std::string& text);
void WarningLine(const std::string& text);
