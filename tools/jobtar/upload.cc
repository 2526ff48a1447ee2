// The upload: one multipart/form-data POST over plain HTTP with libcurl.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/text_value.h"
#include "platform/code_page_conversion.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/native.h"
#include "profile/profile_read.h"
#include "tools/jobtar/jobtar.h"

namespace {

constexpr long kDefaultConnectSeconds = 15;
constexpr long kDefaultTransferSeconds = 300;

// A text fit for one console line: control bytes shown as "?".
std::string Visible(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

bool HasControl(std::string_view text) { return Visible(text) != text; }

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
  Say(what +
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

}  // namespace

bool SiteIsSafe(std::string_view site) {
  if (site.empty()) return false;
  if (site.front() == '[') {
    if (site.size() < 3 || site.back() != ']') return false;
    for (char c : site.substr(1, site.size() - 2))
      if (!IsHexOrColon(c)) return false;
    return true;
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
    Say("No es troba el fitxer de treball " + path + ".");
    return kExitUploadJob;
  }
  job->site = Trimmed(path, "URL", "Site");
  if (!SiteIsSafe(job->site)) return Refuse("Servidor", job->site, path);

  std::string port = Trimmed(path, "URL", "Port");
  job->port = 80;
  if (!port.empty()) {
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return Refuse("Port", port, path);
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return Refuse("Port", port, path);
    job->port = value;
  }

  job->page = Trimmed(path, "URL", "Page");
  if (!PageIsSafe(job->page)) return Refuse("P\xa0gina", job->page, path);

  std::string method = Trimmed(path, "URL", "Method");
  if (!method.empty() && !FoldedEqual(method, "POST")) return Refuse("M\x8atode", method, path);

  job->show = Trimmed(path, "URL", "Show") == "1";

  for (const std::string& key : SectionKeys(path, "Vars")) {
    std::string var = ProfileRead(path, "Vars", key);
    size_t equals = var.find('=');
    std::string name = var.substr(0, equals == std::string::npos ? var.size() : equals);
    if (equals == std::string::npos || name.empty() || HasControl(name) ||
        name.find('"') != std::string::npos)
      return Refuse("Variable", var, path);
    job->vars.emplace_back(name, var.substr(equals + 1));
  }

  for (const std::string& key : SectionKeys(path, "Files")) {
    std::string file = ProfileRead(path, "Files", key);
    if (file.empty() || HasControl(key) || key.find('"') != std::string::npos)
      return Refuse("Fitxer", key + "=" + file, path);
    job->files.emplace_back(key, file);
  }
  if (job->files.empty()) {
    Say("El fitxer " + path + " no diu quin fitxer cal enviar.");
    return kExitUploadJob;
  }
  return kExitOk;
}

int Upload(const UploadJob& job) {
  const std::string url = "http://" + job.site + ":" + std::to_string(job.port) + job.page;
  const long connect_seconds =
      SecondsFromEnvironment("JOBTAR_CONNECT_TIMEOUT", kDefaultConnectSeconds);
  const long transfer_seconds = SecondsFromEnvironment("JOBTAR_TIMEOUT", kDefaultTransferSeconds);

  CURL* curl = curl_easy_init();
  if (!curl) {
    Say("No s'ha pogut preparar l'enviament.");
    return kExitTransfer;
  }
  curl_mime* form = curl_mime_init(curl);
  for (const auto& [name, value] : job.vars) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  int status = kExitOk;
  std::string names;
  for (const auto& [name, file] : job.files) {
    std::string native;
    struct stat st;
    if (!NativePath(file, &native) || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(native.c_str(), R_OK) != 0) {
      Say("No es pot llegir el fitxer a enviar " + file + ".");
      status = kExitSendFile;
      break;
    }
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_filedata(part, native.c_str());  // the part's file name is the file's own name
    curl_mime_type(part, "application/octet-stream");
    names += (names.empty() ? "" : ", ") + TextFromSystem(native.substr(native.rfind('/') + 1));
  }

  if (status == kExitOk) {
    char error[CURL_ERROR_SIZE] = "";
    Progress progress;
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "JOBTAR");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer_seconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    if (job.show) {
      Say("Enviant " + names + " a " + url);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ShowProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    }
    CURLcode result = curl_easy_perform(curl);
    if (progress.last_tenth >= 0) ConsoleNewLine();
    std::string reason = TextFromSystem(error[0] ? error : curl_easy_strerror(result));
    curl_off_t connect_time = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
    long answer = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer);
    if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT ||
        (result == CURLE_OPERATION_TIMEDOUT && connect_time == 0)) {
      Say("No s'ha pogut connectar amb " + job.site + ":" + std::to_string(job.port) + " (" +
          reason + ").");
      status = kExitConnect;
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      Say("El servidor no ha acabat de respondre en " + std::to_string(transfer_seconds) +
          " segons.");
      status = kExitTimeOut;
    } else if (result != CURLE_OK) {
      Say("L'enviament ha fallat (" + reason + ").");
      status = kExitTransfer;
    } else if (answer < 200 || answer > 299) {
      Say("El servidor ha respost " + std::to_string(answer) + "; l'enviament no s'ha acceptat.");
      status = kExitServerAnswer;
    } else if (job.show) {
      Say("Enviament acabat: el servidor ha respost " + std::to_string(answer) + ".");
    }
    curl_slist_free_all(headers);
  }
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  return status;
}
