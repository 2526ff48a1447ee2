// The archive: a POSIX tar (ustar, with pax headers only where a name needs them) built with
// libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_lines.h"
#include "platform/code_page_conversion.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/posix/native.h"
#include "profile/profile_read.h"
#include "profile/profile_syntax.h"
#include "tools/jobtar/jobtar.h"

void Say(std::string_view text) {
  ConsolePrint(text);
  ConsoleNewLine();
}

std::vector<std::string> SectionKeys(const std::string& file, const std::string& section) {
  std::vector<std::string> keys;
  ProfileScanSection(file, section, [&](std::string_view key, std::string_view) {
    bool seen = false;
    for (const std::string& k : keys) seen = seen || NamesMatch(k, key);
    if (!seen) keys.emplace_back(key);
    return false;
  });
  return keys;
}

namespace {

// The member name: the path relative, without leading "/", "." parts or doubled separators; ".."
// parts are resolved so that no member can point above the archive's root.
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

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? TextFromSystem(text) : "error desconegut";
}

struct Packer {
  archive* out = nullptr;
  std::string archive_text;  // as the job wrote it, for messages
  std::string native_archive;
  bool show = false;
};

// Adds one file. Returns kExitOk, or kExitArchive when the archive cannot go on; a file that has
// gone is said and skipped (`added` stays false).
int AddFile(Packer* packer, const std::string& listed, bool* added) {
  *added = false;
  std::string native;
  struct stat st;
  int fd = -1;
  if (NativePath(listed, &native)) fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    Say("No es troba el fitxer " + listed + "; no s'empaqueta.");
    return kExitOk;
  }
  if (packer->show) Say("  " + listed);

  archive_entry* entry = archive_entry_new();
  archive_entry_copy_stat(entry, &st);
  archive_entry_set_uid(entry, 0);
  archive_entry_set_gid(entry, 0);
  archive_entry_update_pathname_utf8(entry, MemberName(native).c_str());
  int status = kExitOk;
  // libarchive writes the header from the name in the locale's encoding; without one it has none.
  if (!archive_entry_pathname(entry)) {
    Say("No es pot posar el nom de " + listed + " a l'arxiu.");
    status = kExitArchive;
  } else if (archive_write_header(packer->out, entry) != ARCHIVE_OK) {
    Say("No s'ha pogut escriure a " + packer->archive_text + ": " + ArchiveError(packer->out));
    status = kExitArchive;
  }
  // Exactly the size given in the header: a file that grows meanwhile is cut, one that shrinks
  // fails.
  std::vector<char> buffer(64 * 1024);
  int64_t left = st.st_size;
  while (status == kExitOk && left > 0) {
    ssize_t got = read(fd, buffer.data(), left < int64_t(buffer.size()) ? left : buffer.size());
    if (got <= 0) {
      Say("No s'ha pogut llegir sencer el fitxer " + listed + ".");
      status = kExitArchive;
    } else if (archive_write_data(packer->out, buffer.data(), got) != got) {
      Say("No s'ha pogut escriure a " + packer->archive_text + ": " + ArchiveError(packer->out));
      status = kExitArchive;
    } else {
      left -= got;
    }
  }
  archive_entry_free(entry);
  close(fd);
  *added = status == kExitOk;
  return status;
}

}  // namespace

int PackFiles(const std::string& archive_path, const std::string& file_list, bool show,
              int* packed) {
  *packed = 0;
  FileHandle list =
      FileOpen(file_list, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared);
  if (list == kNoFile) {
    Say("No es pot llegir la llista de fitxers " + file_list + ".");
    return kExitFileList;
  }
  std::vector<std::string> names;
  LineReader reader;
  LineReaderStart(&reader, list);
  std::string line;
  while (ReadLine(&reader, &line))
    if (!line.empty()) names.push_back(line);
  FileClose(list);
  if (names.empty()) return kExitOk;

  Packer packer;
  packer.archive_text = archive_path;
  packer.show = show;
  if (!NativePath(archive_path, &packer.native_archive)) {
    Say("Nom d'arxiu no v\x85"
        "lid: " +
        archive_path + ".");
    return kExitArchive;
  }
  packer.out = archive_write_new();
  archive_write_set_format_pax_restricted(packer.out);
  if (archive_write_open_filename(packer.out, packer.native_archive.c_str()) != ARCHIVE_OK) {
    Say("No es pot crear l'arxiu " + archive_path + ": " + ArchiveError(packer.out));
    archive_write_free(packer.out);
    return kExitArchive;
  }
  if (show) Say("Empaquetant a " + archive_path + ":");
  int status = kExitOk;
  for (const std::string& name : names) {
    bool added = false;
    status = AddFile(&packer, name, &added);
    if (status != kExitOk) break;
    if (added) ++*packed;
  }
  if (archive_write_close(packer.out) != ARCHIVE_OK && status == kExitOk) {
    Say("No s'ha pogut acabar l'arxiu " + archive_path + ": " + ArchiveError(packer.out));
    status = kExitArchive;
  }
  archive_write_free(packer.out);
  // A half-written archive, or one with nothing in it, is not left behind.
  if (status != kExitOk || *packed == 0) unlink(packer.native_archive.c_str());
  return status;
}
