// The archive: a POSIX tar (ustar, with pax headers only where a name needs them) built with
// libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/text_lines.h"
#include "platform/code_page_conversion.h"
#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/files.h"
#include "platform/journal.h"
#include "platform/system_path.h"
#include "platform/work_file.h"
#include "profile/profile_read.h"
#include "tools/jobtar/jobtar.h"

namespace {

// The console line, with the priority before it when standard output is the journal: a journal
// stream takes a "<N>" at a line's start as its priority, and shows no more of it.
void LineWithPriority(int priority, const std::string& text) {
  ConsolePrintLine(StandardOutputIsJournal() ? "<" + std::to_string(priority) + ">" + text : text);
}

}  // namespace

void FailureLine(const std::string& text) { LineWithPriority(kJournalError, text); }

void WarningLine(const std::string& text) { LineWithPriority(kJournalWarning, text); }

NamedValues SectionValues(const std::string& file, const std::string& section) {
  NamedValues values;
  std::unordered_set<std::string> seen;
  ProfileScanSection(file, section, [&](std::string_view key, std::string_view value) {
    if (!seen.insert(FoldUpper(TrimBlanks(key))).second) return false;
    values.emplace_back(key, UnquotedValue(value));
    return false;
  });
  return values;
}

std::string MemberName(const std::string& native) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= native.size()) {
    size_t slash = native.find('/', i);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  return name;
}

namespace {

// An open file descriptor, closed when its owner goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { Close(); }

  int get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // False when closing reported an error: data written may not have reached the file.
  bool Close() {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

using ArchiveWriter = Owned<archive, archive_write_free>;
using ArchiveEntry = Owned<archive_entry, archive_entry_free>;

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? TextFromSystem(text) : "error desconegut";
}

// A list line longer than this cannot name a file: no path the system takes is as long.
constexpr size_t kMaxListLine = PATH_MAX;
constexpr size_t kBlock = 64 * 1024;

// Opens a file that must be a regular file, without ever blocking on a FIFO or a device, and
// takes its status. On failure returns no descriptor with errno set (EISDIR or ENXIO for a file
// that is not regular).
Descriptor OpenRegular(const std::string& native, int flags, struct stat* st,
                       unsigned create_mode = 0666) {
  return Descriptor(OpenRegularFile(native, flags | O_CLOEXEC, st, create_mode));
}

bool IsNotRegular(int error) { return error == EISDIR || error == ENXIO; }

// The data root's DOCUMENT folder, the only place documents come from: the folder of that name in
// the current directory (the data root the job hands over), reached through a link only where
// nobody but root or the job's user may change the link.
struct DocumentFolder {
  Descriptor fd;
  struct stat data_root = {};  // the current directory
};

DocumentFolder OpenDocumentFolder() {
  DocumentFolder found;
  std::string name;
  if (!PathToSystem("DOCUMENT", &name) || name.find('/') != std::string::npos) return found;
  int follow = LinksMayBeFollowedIn(".") ? 0 : O_NOFOLLOW;
  found.fd = Descriptor(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
  if (stat(".", &found.data_root) != 0) found.fd = Descriptor();
  return found;
}

// One name at a time from `folder`, never following a link, never going up: where the kernel has
// no openat2 (before Linux 5.6, or where a filter refuses it).
int OpenBeneathByNames(int folder, const std::string& relative, int flags) {
  Descriptor at(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  size_t i = 0;
  for (;;) {
    size_t slash = relative.find('/', i);
    std::string part =
        relative.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos) return openat(at.get(), part.c_str(), flags | O_NOFOLLOW);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    Descriptor next(
        openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // A link on the way fails as not a folder; it is told as the link it is.
    if (!next.IsOpen() && errno == ENOTDIR &&
        fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    if (!next.IsOpen()) return -1;
    at = std::move(next);
  }
}

// Opens `relative` beneath the open folder `folder` for reading, without following any link and
// never out of the folder; only a regular file stays open. -1 with errno set otherwise: ELOOP for a
// link on the way, EXDEV for a way out, ENXIO for what is not a regular file.
int OpenRegularBeneath(int folder, const std::string& relative, struct stat* st) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  open_how how = {};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM))
    fd = OpenBeneathByNames(folder, relative, flags);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}

// The path of `native` below the DOCUMENT folder: the part after a "DOCUMENT" (any letter case)
// whose folder is the data root, whatever way the job spelled it; empty when there is none.
std::string BelowDocuments(const DocumentFolder& documents, const std::string& native) {
  for (size_t at = native.find('/'); at != std::string::npos; at = native.find('/', at + 1)) {
    size_t end = native.find('/', at + 1);
    if (end == std::string::npos) break;
    if (end - at - 1 != 8 || strncasecmp(native.c_str() + at + 1, "DOCUMENT", 8) != 0) continue;
    struct stat st;
    std::string folder = at == 0 ? "/" : native.substr(0, at);
    if (stat(folder.c_str(), &st) == 0 && st.st_dev == documents.data_root.st_dev &&
        st.st_ino == documents.data_root.st_ino)
      return native.substr(end + 1);
  }
  return std::string();
}

struct Packer {
  DocumentFolder documents;
  int left_out = 0;  // listed files refused: a link, not beneath DOCUMENT, not a regular file
  Descriptor fd;
  ArchiveWriter out;         // after `fd`: freed before the descriptor it writes to is closed
  struct stat created;       // the file this run made: the only one it ever removes
  std::string archive_text;  // as the job wrote it, for messages
  std::string native_archive;
  std::string native_work;  // the archive is written under this name and renamed when complete
  bool show = false;
  std::vector<char> buffer = std::vector<char>(kBlock);
};

void CannotCreate(const Packer& packer, const std::string& reason) {
  FailureLine("No es pot crear l'arxiu " + packer.archive_text + ": " + reason + ".");
}

// Creates the work file beside the archive: a new file, never opened through a link, never
// blocking, readable and writable by the job's user alone whatever the umask (the archive holds the
// user's documents).
int CreateArchive(Packer* packer) {
  if (!PathToSystem(packer->archive_text, &packer->native_archive)) {
    FailureLine(
        "Nom d'arxiu no v\x85"
        "lid: " +
        packer->archive_text + ".");
    return kExitArchive;
  }
  packer->native_work = packer->native_archive + "." + std::to_string(getpid()) + ".tmp";
  packer->fd = OpenRegular(packer->native_work, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                           &packer->created, 0600);
  if (!packer->fd.IsOpen()) {
    CannotCreate(*packer, TextFromSystem(strerror(errno)));
    return kExitArchive;
  }
  packer->out.reset(archive_write_new());
  archive* out = packer->out.get();
  archive_write_set_format_pax_restricted(out);
  archive_write_set_bytes_in_last_block(out, 1);
  if (archive_write_open_fd(out, packer->fd.get()) != ARCHIVE_OK) {
    CannotCreate(*packer, ArchiveError(out));
    return kExitArchive;
  }
  if (packer->show) ConsolePrintLine("Empaquetant a " + packer->archive_text + ":");
  return kExitOk;
}

// Closes the archive and, when it is to be kept, puts it under its name: in the place of an earlier
// file or link of that name (a link's target is not touched), never of a folder, FIFO or device.
// Otherwise removes it, as long as the work file is still the one this run made.
int FinishArchive(Packer* packer, int status, bool keep) {
  if (packer->out) {
    if (archive_write_close(packer->out.get()) != ARCHIVE_OK && status == kExitOk) {
      FailureLine("No s'ha pogut acabar l'arxiu " + packer->archive_text + ": " +
                  ArchiveError(packer->out.get()));
      status = kExitArchive;
    }
    packer->out.reset();
  }
  if (!packer->fd.IsOpen()) return status;
  if (!packer->fd.Close() && status == kExitOk) {
    FailureLine("No s'ha pogut acabar l'arxiu " + packer->archive_text + ".");
    status = kExitArchive;
  }
  struct stat st;
  if (status == kExitOk && keep) {
    if (lstat(packer->native_archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {
      CannotCreate(*packer, "ja hi ha una altra cosa amb aquest nom");
      status = kExitArchive;
    } else if (rename(packer->native_work.c_str(), packer->native_archive.c_str()) != 0) {
      CannotCreate(*packer, TextFromSystem(strerror(errno)));
      status = kExitArchive;
    } else {
      return status;
    }
  }
  if (lstat(packer->native_work.c_str(), &st) == 0 && st.st_dev == packer->created.st_dev &&
      st.st_ino == packer->created.st_ino)
    unlink(packer->native_work.c_str());
  return status;
}

// Adds one file. Returns kExitOk, kExitArchive when the archive cannot go on, or kExitUnreadable
// for a file that is there but cannot be read; a file that has gone is said and skipped, and so is
// one refused (not beneath the data root's DOCUMENT folder, reached through a link, not a regular
// file), which counts in `left_out` (`added` stays false).
int AddFile(Packer* packer, const std::string& listed, bool* added) {
  *added = false;
  std::string native;
  struct stat st;
  if (!PathToSystem(listed, &native)) {
    WarningLine("No es troba el fitxer " + listed + "; no s'empaqueta.");
    return kExitOk;
  }
  std::string below;
  if (packer->documents.fd.IsOpen()) below = BelowDocuments(packer->documents, native);
  Descriptor fd;
  if (!below.empty()) {
    // Opened beneath the folder, never through a link, and kept only when it is a regular file.
    fd = Descriptor(OpenRegularBeneath(packer->documents.fd.get(), below, &st));
    if (!fd.IsOpen() && errno == EXDEV) below.clear();  // a way up and out
  }
  if (below.empty()) {
    WarningLine("El fitxer " + listed +
                " no \x82s a la carpeta DOCUMENT de l'arrel de dades; no s'empaqueta.");
    ++packer->left_out;
    return kExitOk;
  }
  if (!fd.IsOpen()) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
      WarningLine("No es troba el fitxer " + listed + "; no s'empaqueta.");
      return kExitOk;
    }
    if (errno == ELOOP || IsNotRegular(errno)) {
      WarningLine("El fitxer " + listed +
                  (IsNotRegular(errno) ? " no \x82s un fitxer normal"
                                       : " \x82s un enlla\x87 o s'hi arriba per un enlla\x87") +
                  "; no s'empaqueta.");
      ++packer->left_out;
      return kExitOk;
    }
    FailureLine("No es pot llegir el fitxer " + listed + " (" + TextFromSystem(strerror(errno)) +
                ").");
    return kExitUnreadable;
  }
  if (packer->show) ConsolePrintLine("  " + listed);

  archive* out = packer->out.get();
  ArchiveEntry entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &st);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  archive_entry_update_pathname_utf8(entry.get(), MemberName(native).c_str());
  int status = kExitOk;
  // libarchive writes the header from the name in the locale's encoding; without one it has none.
  if (!archive_entry_pathname(entry.get())) {
    FailureLine("No es pot posar el nom de " + listed + " a l'arxiu.");
    status = kExitArchive;
  } else if (archive_write_header(out, entry.get()) != ARCHIVE_OK) {
    FailureLine("No s'ha pogut escriure a " + packer->archive_text + ": " + ArchiveError(out));
    status = kExitArchive;
  }
  // Exactly the size given in the header: a file that grows meanwhile is cut, one that shrinks
  // fails.
  std::vector<char>& buffer = packer->buffer;
  int64_t left = st.st_size;
  while (status == kExitOk && left > 0) {
    ssize_t got =
        read(fd.get(), buffer.data(), left < int64_t(buffer.size()) ? left : buffer.size());
    if (got <= 0) {
      FailureLine("No s'ha pogut llegir sencer el fitxer " + listed + ".");
      status = kExitUnreadable;
    } else if (archive_write_data(out, buffer.data(), got) != got) {
      FailureLine("No s'ha pogut escriure a " + packer->archive_text + ": " + ArchiveError(out));
      status = kExitArchive;
    } else {
      left -= got;
    }
  }
  *added = status == kExitOk;
  return status;
}

}  // namespace

int PackFiles(const std::string& archive_path, const std::string& file_list, bool show, int* packed,
              int* left_out) {
  *packed = 0;
  *left_out = 0;
  OwnedFile list_file;
  if (FileOpen(file_list, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared,
               list_file.put()) != kErrNone) {
    FailureLine("No es pot llegir la llista de fitxers " + file_list + ".");
    return kExitFileList;
  }
  // Read with the suite's text rule (common/text_lines.h), a line at a time.
  LineReader list;
  list.max_line = kMaxListLine;
  LineReaderStart(&list, list_file.get());
  // The list is read as it is packed; the archive is made at its first name.
  Packer packer;
  packer.documents = OpenDocumentFolder();
  packer.archive_text = archive_path;
  packer.show = show;
  int status = kExitOk;
  std::string line;
  // A line cut short by a read error names no file.
  while (status == kExitOk && ReadLine(&list, &line) && !list.failed) {
    if (line.empty()) continue;
    if (!packer.fd.IsOpen() && (status = CreateArchive(&packer)) != kExitOk) break;
    bool added = false;
    status = AddFile(&packer, line, &added);
    if (added) ++*packed;
  }
  if (status == kExitOk && (list.failed || list.too_long)) {
    FailureLine("No es pot llegir la llista de fitxers " + file_list +
                (list.too_long ? " (una l\xa1nia massa llarga)." : "."));
    status = kExitFileList;
  }
  list_file.reset();
  *left_out = packer.left_out;
  return FinishArchive(&packer, status, *packed > 0);
}
