// The upload: one multipart/form-data POST over plain HTTP with libcurl.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/text_value.h"
#include "dispatch/job_file_names.h"
#include "platform/clock.h"
#include "platform/code_page_conversion.h"
#include "platform/console.h"
#include "platform/control_character.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/system_path.h"
#include "profile/profile_read.h"
#include "tools/jobtar/jobtar.h"

namespace {

constexpr long kDefaultConnectSeconds = 15;
constexpr long kDefaultTransferSeconds = 300;

// A text fit for one console line: control bytes shown as "?".
std::string Visible(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (ControlCharacterLength(std::string_view(&c, 1)) != 0) c = '?';
  return out;
}

// The value of a text of decimal digits alone, when it is at most `most`; false for anything else
// (empty, a sign, a point, letters: "abc", "nan", "-1", "2.5").
bool WholeNumber(std::string_view text, long most, long* value) {
  if (text.empty() || text.size() > 9) return false;
  long got = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    got = got * 10 + (c - '0');
  }
  if (got > most) return false;
  *value = got;
  return true;
}

// A name that goes between the quotes of a multipart header as it is: no control character, and
// neither the quote nor the backslash that would end or escape it.
bool IsPartName(std::string_view name) {
  return Visible(name) == name && name.find_first_of("\"\\") == std::string_view::npos;
}

// Whether `path` names a regular file this process may read; `native` gets its system name.
bool ReadableFile(const std::string& path, std::string* native) {
  if (!PathToSystem(path, native)) return false;
  int fd = OpenRegularFile(*native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

constexpr size_t kLargestCaFile = 16 << 20;

// The bytes of a regular file of at most kLargestCaFile bytes; false when it cannot be read whole.
bool ReadSmallFile(const std::string& path, std::string* content) {
  std::string native;
  if (!PathToSystem(path, &native)) return false;
  int fd = OpenRegularFile(native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char block[65536];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0 && content->size() <= kLargestCaFile)
    content->append(block, static_cast<size_t>(got));
  close(fd);
  return got == 0 && content->size() <= kLargestCaFile;
}

// Whether PEM text holds a certificate, read as the TLS library reads a CA file: a block it cannot
// parse spoils the whole file.
bool HoldsCertificate(const std::string& pem) {
  using Bio = Owned<BIO, BIO_free>;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  STACK_OF(X509_INFO)* infos =
      bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  bool found = false;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i)
    if (sk_X509_INFO_value(infos, i)->x509) found = true;
  if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  return found;
}

long SecondsFromEnvironment(const char* name, long fallback) {
  std::string text = EnvironmentValue(name);
  double value = TextValue(text);
  if (text.empty() || !(value >= 1 && value <= 86400)) return fallback;
  return static_cast<long>(value);
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsHexOrColon(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.';
}

int Refuse(const std::string& what, std::string_view value, const std::string& file) {
  FailureLine(what +
              " no v\x85"
              "lid a " +
              file + ": \"" + Visible(value) + "\".");
  return kExitUploadJob;
}

std::string Trimmed(const std::string& file, const char* section, const char* key) {
  return std::string(TrimBlanks(ProfileRead(file, section, key)));
}

struct Progress {
  int last_tenth = -1;
};

int ShowProgress(void* data, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now) {
  auto* progress = static_cast<Progress*>(data);
  if (total <= 0) return 0;
  int tenth = static_cast<int>(now * 10 / total);
  if (tenth <= progress->last_tenth) return 0;
  progress->last_tenth = tenth;
  ConsoleColumnOne();
  ConsolePrint("Enviats " + std::to_string(now) + " de " + std::to_string(total) + " octets (" +
               std::to_string(now * 100 / total) + "%)");
  ConsoleFlush();
  return 0;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

using Easy = Owned<CURL, curl_easy_cleanup>;
using Form = Owned<curl_mime, curl_mime_free>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;

}  // namespace

bool SiteIsSafe(std::string_view site) {
  if (site.empty()) return false;
  if (site.front() == '[') {
    if (site.size() < 3 || site.back() != ']') return false;
    const std::string address(site.substr(1, site.size() - 2));
    for (char c : address)
      if (!IsHexOrColon(c)) return false;
    in6_addr parsed;
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
  }
  if (site.front() == '.' || site.front() == '-') return false;
  for (char c : site)
    if (!IsHostChar(c)) return false;
  return true;
}

bool PageIsSafe(std::string_view page) {
  if (page.empty() || page.front() != '/') return false;
  for (char c : page) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '\\' || c == '#') return false;
  }
  return true;
}

int ReadUploadJob(const std::string& path, UploadJob* job) {
  if (!PathExists(path)) {
    FailureLine("No es troba el fitxer de treball " + path + ".");
    return kExitUploadJob;
  }
  job->site = Trimmed(path, kUploadSection, kSiteKey);
  if (!SiteIsSafe(job->site)) return Refuse("Servidor", job->site, path);

  std::string port = Trimmed(path, kUploadSection, kPortKey);
  job->port = 80;
  if (!port.empty()) {
    long value = 0;
    if (!WholeNumber(port, 65535, &value) || value < 1) return Refuse("Port", port, path);
    job->port = value;
  }

  job->page = Trimmed(path, kUploadSection, kPageKey);
  if (!PageIsSafe(job->page)) return Refuse("P\xa0gina", job->page, path);

  std::string method = Trimmed(path, kUploadSection, kMethodKey);
  if (!method.empty() && !FoldedEqual(method, "POST")) return Refuse("M\x8atode", method, path);

  job->show = Trimmed(path, kUploadSection, kShowKey) == "1";

  for (const auto& [key, var] : SectionValues(path, kFormFieldsSection)) {
    size_t equals = var.find('=');
    std::string name = var.substr(0, equals == std::string::npos ? var.size() : equals);
    if (equals == std::string::npos || name.empty() || !IsPartName(name))
      return Refuse("Variable", var, path);
    job->vars.emplace_back(name, var.substr(equals + 1));
  }

  for (const auto& [key, file] : SectionValues(path, kFormFilesSection)) {
    if (file.empty() || !IsPartName(key)) return Refuse("Fitxer", key + "=" + file, path);
    job->files.emplace_back(key, file);
  }
  if (job->files.empty()) {
    FailureLine("El fitxer " + path + " no diu quin fitxer cal enviar.");
    return kExitUploadJob;
  }
  return kExitOk;
}

int ReadTlsSettings(UploadJob* job) {
  const std::string flag = EnvironmentValue("JOBTAR_TLS");
  if (flag.empty() || flag == "0") return kExitOk;
  if (flag != "1") {
    FailureLine("JOBTAR_TLS no v\x85lid: \"" + Visible(flag) +
                "\" (ha de ser 0 o 1); no s'ha enviat res.");
    return kExitTlsSetting;
  }
  job->tls = true;
  job->port = 443;
  const std::string port = EnvironmentValue("JOBTAR_TLS_PORT");
  if (!port.empty()) {
    long value = 0;
    if (!WholeNumber(port, 65535, &value) || value < 1) {
      FailureLine("JOBTAR_TLS_PORT no v\x85lid: \"" + Visible(port) + "\"; no s'ha enviat res.");
      return kExitTlsSetting;
    }
    job->port = value;
  }
  const std::string ca_file = EnvironmentValue("JOBTAR_CA_FILE");
  if (ca_file.empty()) return kExitOk;
  // Read once, here: the CAs checked are the CAs used.
  if (!ReadSmallFile(ca_file, &job->ca_certificates)) {
    if (job->ca_certificates.size() > kLargestCaFile)
      FailureLine("El fitxer de certificats " + Visible(ca_file) + " (JOBTAR_CA_FILE) passa de " +
                  std::to_string(kLargestCaFile >> 20) +
                  " MiB, el m\x85xim que es llegeix; no s'ha enviat res.");
    else
      FailureLine("No es pot llegir el fitxer de certificats " + Visible(ca_file) +
                  " (JOBTAR_CA_FILE); no s'ha enviat res.");
    return kExitTlsSetting;
  }
  if (!HoldsCertificate(job->ca_certificates)) {
    FailureLine("El fitxer de certificats " + Visible(ca_file) +
                " (JOBTAR_CA_FILE) no t\x82 cap certificat; no s'ha enviat res.");
    return kExitTlsSetting;
  }
  return kExitOk;
}

namespace {

// HTTPS only, the server's certificate and host name verified, TLS 1.2 at least: never plain HTTP,
// not even through a redirect.
void SetTls(CURL* curl, const UploadJob& job) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!job.ca_certificates.empty()) {
    curl_blob cas{const_cast<char*>(job.ca_certificates.data()), job.ca_certificates.size(),
                  CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &cas);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);  // the given CAs only
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
}

// Whether a socket of the try reached its server: told as the socket is closed, since a handshake
// that stalls fails with the same time-out as a connection that never came. `proxy`: the try went
// through a proxy (it asked one for a tunnel, or for the server's page).
struct Reached {
  bool server = false;
  bool proxy = false;
};

// Sees each request the try sends: a CONNECT, or a request line naming the whole URL, goes to a
// proxy.
int SeeRequest(CURL*, curl_infotype type, char* data, size_t size, void* reached) {
  const std::string_view line(data, size);
  if (type == CURLINFO_HEADER_OUT &&
      (line.substr(0, 8) == "CONNECT " || line.substr(0, 12) == "POST http://" ||
       line.substr(0, 13) == "POST https://"))
    static_cast<Reached*>(reached)->proxy = true;
  return 0;
}

// A time limit of the packer: its variable and its value.
struct Limit {
  const char* name;
  long seconds;
};

std::string Said(const Limit& limit) {
  return "en " + std::to_string(limit.seconds) + " segons (" + limit.name + ")";
}

int CloseSocket(void* data, curl_socket_t socket) {
  sockaddr_storage peer;
  socklen_t size = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
    static_cast<Reached*>(data)->server = true;
  return close(socket);
}

// A failure to establish the verified encrypted connection, said as such: nothing of the form went
// out, and it is never tried again.
int TlsFailure(CURLcode result, const UploadJob& job, const std::string& reason, Limit limit) {
  const std::string server = job.site + ":" + std::to_string(job.port);
  if (result == CURLE_PEER_FAILED_VERIFICATION)
    FailureLine("No s'ha pogut verificar el certificat del servidor " + server + " (" + reason +
                "); no s'ha enviat res.");
  else if (result == CURLE_OPERATION_TIMEDOUT)
    FailureLine("La connexi\xa2 xifrada amb " + server + " no s'ha establert " + Said(limit) +
                "; no s'ha enviat res.");
  else
    FailureLine("No s'ha pogut establir la connexi\xa2 xifrada amb " + server + " (" + reason +
                "); no s'ha enviat res.");
  return kExitTls;
}

constexpr long kDefaultRetries = 3;
// The archive's name in the key is cut to this, so that the key stays a short header value.
constexpr size_t kKeyNameLength = 64;
constexpr long kMaxRetries = 10;
constexpr int kFirstPauseSeconds = 1;
constexpr int kLongestPauseSeconds = 60;

struct Attempt {
  CURL* curl;
  const UploadJob* job;
  long connect_seconds;
  long transfer_seconds;
  Reached* reached;

  bool last = false;  // no try follows this one, whatever its failure

  // The limit that ends a try that is still connecting: the smaller of the two.
  Limit ConnectLimit() const {
    if (transfer_seconds < connect_seconds) return {"JOBTAR_TIMEOUT", transfer_seconds};
    return {"JOBTAR_CONNECT_TIMEOUT", connect_seconds};
  }
};

bool ServerFailed(long answer) { return answer == 429 || (answer >= 500 && answer <= 599); }

// Why a try failed: a warning when another try follows (`transient`, and not the last), the
// packer's failure when none does.
void TryReason(const Attempt& attempt, bool transient, const std::string& text) {
  if (transient && !attempt.last)
    WarningLine(text);
  else
    FailureLine(text);
}

// The proxy the try went through, as it connected to it.
std::string ProxyName(CURL* curl) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
  std::string name = ip && *ip ? ip : "?";
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

// A proxy that did not open the tunnel to the server: its own answer, or none. Nothing has gone to
// the server, nor any TLS with it; a 5xx or 429, a closed or timed-out connection may pass.
int ProxyFailure(const Attempt& attempt, CURLcode result, long answer, const std::string& reason,
                 bool* transient) {
  auto reason_line = [&](const std::string& text) { TryReason(attempt, *transient, text); };
  const std::string proxy = "El servidor intermediari " + ProxyName(attempt.curl);
  const std::string server = attempt.job->site + ":" + std::to_string(attempt.job->port);
  if (answer != 0) {
    reason_line(proxy + " ha respost " + std::to_string(answer) +
                " a la petici\xa2 de connexi\xa2 amb " + server +
                "; no s'ha enviat res al servidor.");
    *transient = ServerFailed(answer);
    return *transient ? kExitServerFailed : kExitServerAnswer;
  }
  *transient = true;
  if (result == CURLE_OPERATION_TIMEDOUT)
    reason_line(proxy + " no ha obert la connexi\xa2 amb " + server + " " +
                Said(attempt.ConnectLimit()) + ".");
  else
    reason_line(proxy + " no ha obert la connexi\xa2 amb " + server + " (" + reason + ").");
  return kExitConnect;
}

// One POST of the whole form. Returns an exit code; `transient` tells a failure that another try
// may mend: refused, reset or timed out, or an answer of 5xx or 429; `asked_pause` the seconds
// that the answer's Retry-After asks to wait before the next try (0 when it asks for none).
int TryUpload(const Attempt& attempt, bool* transient, long* asked_pause) {
  CURL* curl = attempt.curl;
  const UploadJob& job = *attempt.job;
  char error[CURL_ERROR_SIZE] = "";
  Progress progress;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (job.show) curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  *attempt.reached = Reached();
  CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (progress.last_tenth >= 0) ConsoleNewLine();
  std::string reason = TextFromSystem(error[0] ? error : curl_easy_strerror(result));
  curl_off_t connect_time = 0, secured_time = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
  curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured_time);
  long answer = 0, tunnel_answer = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
  curl_off_t retry_after = 0;  // in seconds, as given or from the date given (past: below 0)
  curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after);
  *asked_pause = 0;
  curl_off_t sent = 0, body = -1;
  curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &body);

  *transient = result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT ||
               result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR ||
               result == CURLE_GOT_NOTHING || (result == CURLE_OK && ServerFailed(answer));
  auto reason_line = [&](const std::string& text) { TryReason(attempt, *transient, text); };
  // A tunnel that the proxy did not open: the proxy's failure, before any TLS with the server.
  if (job.tls && attempt.reached->proxy && result != CURLE_OK && tunnel_answer / 100 != 2)
    return ProxyFailure(attempt, result, tunnel_answer, reason, transient);
  // With TLS, every failure between the server's answer to the connection and the verified
  // session: a certificate that does not verify, a handshake refused, cut off or stalled.
  if (job.tls && result != CURLE_OK && secured_time == 0 && result != CURLE_COULDNT_RESOLVE_HOST &&
      result != CURLE_COULDNT_CONNECT &&
      (result != CURLE_OPERATION_TIMEDOUT || attempt.reached->server)) {
    *transient = false;
    return TlsFailure(result, job, reason, attempt.ConnectLimit());
  }
  if (result == CURLE_OPERATION_TIMEDOUT && connect_time == 0) {
    reason_line("No s'ha pogut connectar amb " + job.site + ":" + std::to_string(job.port) + " " +
                Said(attempt.ConnectLimit()) + ".");
    return kExitConnect;
  }
  if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT) {
    reason_line("No s'ha pogut connectar amb " + job.site + ":" + std::to_string(job.port) + " (" +
                reason + ").");
    return kExitConnect;
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    reason_line("El servidor no ha acabat de respondre " +
                Said({"JOBTAR_TIMEOUT", attempt.transfer_seconds}) + ".");
    return kExitTimeOut;
  }
  if (result != CURLE_OK) {
    reason_line("L'enviament ha fallat (" + reason + ").");
    return kExitTransfer;
  }
  if (answer < 200 || answer > 299) {
    const std::string via = attempt.reached->proxy
                                ? " (a trav\x82s del servidor intermediari " + ProxyName(curl) + ")"
                                : "";
    reason_line("El servidor ha respost " + std::to_string(answer) + via +
                "; l'enviament no s'ha acceptat.");
    if (!ServerFailed(answer)) return kExitServerAnswer;
    if (retry_after > 0) *asked_pause = static_cast<long>(retry_after);
    return kExitServerFailed;
  }
  // An answer that came before the whole form went out is not an acceptance of it.
  if (body < 0 || sent != body) {
    reason_line("El servidor ha respost " + std::to_string(answer) + " abans de rebre'l sencer (" +
                std::to_string(sent) + " de " + std::to_string(body) +
                " octets); l'enviament no s'ha acabat.");
    return kExitTransfer;
  }
  if (job.show)
    ConsolePrintLine("Enviament acabat: el servidor ha respost " + std::to_string(answer) + ".");
  return kExitOk;
}

}  // namespace

long RetriesFromText(std::string_view text) {
  long value = 0;
  return WholeNumber(TrimBlanks(text), kMaxRetries, &value) ? value : kDefaultRetries;
}

std::string IdempotencyKey(std::string_view archive, std::string_view random) {
  size_t slash = archive.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? archive : archive.substr(slash + 1);
  std::string key;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    std::string shown(1, c);
    if (!((b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || c == '.' ||
          c == '_' || c == '-')) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      shown = hex;
    }
    if (key.size() + shown.size() > kKeyNameLength) break;
    key += shown;
  }
  return key + "-" + std::string(random);
}

namespace {

long RetriesFromEnvironment() { return RetriesFromText(EnvironmentValue("JOBTAR_RETRIES")); }

// The local time `seconds` from now, as the run log writes times: "2026-03-10 10:00:00".
std::string TimeFromNow(long seconds) {
  const std::time_t then = std::time(nullptr) + seconds;
  std::tm local{};
  char text[32] = "?";
  if (localtime_r(&then, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

int Upload(const UploadJob& job) {
  const std::string url =
      (job.tls ? "https://" : "http://") + job.site + ":" + std::to_string(job.port) + job.page;
  const long connect_seconds =
      SecondsFromEnvironment("JOBTAR_CONNECT_TIMEOUT", kDefaultConnectSeconds);
  const long transfer_seconds = SecondsFromEnvironment("JOBTAR_TIMEOUT", kDefaultTransferSeconds);
  const long retries = RetriesFromEnvironment();

  Reached reached;  // outlives the handle, which may close a socket as it goes
  // The form is freed before the handle it was made for.
  Easy easy(curl_easy_init());
  Form form(easy ? curl_mime_init(easy.get()) : nullptr);
  if (!form) {
    FailureLine("No s'ha pogut preparar l'enviament.");
    return kExitTransfer;
  }
  CURL* curl = easy.get();
  for (const auto& [name, value] : job.vars) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  int status = kExitOk;
  std::string names;
  for (const auto& [name, file] : job.files) {
    std::string native;
    if (!ReadableFile(file, &native)) {
      FailureLine("No es pot llegir el fitxer a enviar " + file + ".");
      status = kExitSendFile;
      break;
    }
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    curl_mime_filedata(part, native.c_str());  // the part's file name is the file's own name
    curl_mime_type(part, "application/octet-stream");
    names += (names.empty() ? "" : ", ") + TextFromSystem(native.substr(native.rfind('/') + 1));
  }

  if (status == kExitOk) {
    HeaderList headers(curl_slist_append(nullptr, "Expect:"));
    // The same key on every try of this upload, so that the receiver keeps it once: a quoted
    // string, as the header is defined (the key holds no quote and no backslash).
    if (headers && !job.key.empty())
      curl_slist_append(headers.get(), ("Idempotency-Key: \"" + job.key + "\"").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    if (job.tls) {
      SetTls(curl, job);
      curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
      curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &reached);
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Each try on a connection of its own: what a try's failure says (not reached, the handshake,
    // the answer) is read from that connection's own times, which a reused one does not have.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "JOBTAR");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer_seconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    if (job.show) {
      ConsolePrintLine("Enviant " + names + " a " + url);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ShowProgress);
    }
    // Each try has the whole of both time-outs; the pauses between tries double.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, SeeRequest);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &reached);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // what SeeRequest sees; it prints nothing
    Attempt attempt{curl, &job, connect_seconds, transfer_seconds, &reached};
    int pause = kFirstPauseSeconds;
    for (long tried = 1;; ++tried) {
      bool transient = false;
      long asked = 0;
      const bool last = tried > retries;
      attempt.last = last;
      status = TryUpload(attempt, &transient, &asked);
      if (status == kExitOk || !transient) break;
      if (asked > kLongestRetryAfterSeconds || (last && asked > 0))
        FailureLine("El servidor demana que es torni a provar a partir de " + TimeFromNow(asked) +
                    " (Retry-After, d'aqu\xa1 a " + std::to_string(asked) + " s)" +
                    (asked > kLongestRetryAfterSeconds
                         ? "; el paquetador espera com a m\x85xim " +
                               std::to_string(kLongestRetryAfterSeconds) + " s i no hi torna."
                         : "."));
      if (asked > kLongestRetryAfterSeconds) break;
      if (last) {
        FailureLine(retries == 0
                        ? std::string("No es torna a provar (JOBTAR_RETRIES=0).")
                        : "No es torna a provar: s'han fet els " + std::to_string(tried) +
                              " intents (JOBTAR_RETRIES=" + std::to_string(retries) + ").");
        break;
      }
      // The server's own pause when it asks for a longer one than ours.
      const long wait = asked > pause ? asked : pause;
      ConsolePrintLine("Es torna a provar d'aqu\xa1 a " + std::to_string(wait) + " s" +
                       (asked > pause ? ", com demana el servidor" : "") + " (intent " +
                       std::to_string(tried + 1) + " de " + std::to_string(retries + 1) + ").");
      ConsoleFlush();
      SleepMilliseconds(static_cast<int>(wait * 1000));
      pause = pause * 2 > kLongestPauseSeconds ? kLongestPauseSeconds : pause * 2;
    }
  }
  return status;
}
