#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "platform/posix/native.h"
#include "platform/system_error.h"
#include "platform/system_path.h"

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

// Windows refuses to delete or replace a file that another process holds open; the back end's opens
// hold a lock for as long as they are open, so a free file is one that takes an exclusive lock now.
bool HeldByAnother(int fd) { return flock(fd, LOCK_EX | LOCK_NB) != 0; }

// Only a regular file can be held open by another process of the job's kind; anything else is not
// opened at all, so that no device or FIFO sees an open.
int OpenToCheckHolders(const std::string& native, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return -1;
  return open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

void SyncFolderOf(const std::string& native) {
  int fd = open(NativeFolder(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// "*" and "?" matching, ASCII case ignored; "*.*" matches every name, as on Windows.
bool WildcardMatch(const char* pattern, const char* name) {
  if (std::string_view(pattern) == "*.*") return true;
  const char* star = nullptr;
  const char* resume = nullptr;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && lower(*pattern) == lower(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// A file the job creates or empties is never written through a link: a link of that name goes, and
// a real file takes its place. A work file that the job empties goes as well when it is a FIFO, a
// socket or a device (`special`). True when none of them stands there any more.
bool DropLink(const std::string& native, bool special) {
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode) && !special) return true;
  return unlink(native.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

Error FileOpen(const std::string& path, FileAccess access, FileCreate create, FileShare share,
               FileHandle* file) {
  *file = kNoFile;
  if (path.find('\0') != std::string::npos) return PathAccessError();
  std::string native = SystemPath(path);
  int flags = O_CLOEXEC;
  flags |= access == FileAccess::kRead    ? O_RDONLY
           : access == FileAccess::kWrite ? O_WRONLY
                                          : O_RDWR;
  // A regular file's reads never block, so a reading descriptor keeps the flag that opened it
  // without blocking: one call less for every document read.
  if (access == FileAccess::kRead) flags |= O_NONBLOCK;
  if (create != FileCreate::kOpenExisting) flags |= O_CREAT;
  if (create == FileCreate::kCreateNew) flags |= O_EXCL;
  bool writes = access != FileAccess::kRead;
  bool no_links = create != FileCreate::kOpenExisting;  // it may create the file
  if (no_links) flags |= O_NOFOLLOW;
  // A file the job makes for itself (a work file, a temporary) is its user's alone, whatever the
  // umask, and never another user's file written through.
  bool own = create == FileCreate::kCreateAlways || create == FileCreate::kCreateNew;
  // Before creating, look for the same name in another letter case.
  if (create != FileCreate::kOpenExisting) ResolveCase(&native);

  int fd = -1;
  bool resolved = false, dropped = false;
  for (;;) {
    if (no_links && !DropLink(native, own && writes)) return ErrorFromErrno(errno, native);
    if (writes && IsReadOnly(native)) return kErrAccessDenied;
    struct stat st;
    fd = OpenRegularFile(native, flags, &st, own ? 0600 : 0666);  // only regular files stay open
    if (fd >= 0 && no_links && writes && (st.st_nlink > 1 || (own && st.st_uid != geteuid()))) {
      // Another name of the same file (a hard link), or another user's file, is not written
      // through: this name goes, and a new file takes it. Where the folder keeps the name (sticky,
      // and not the job user's), the file is not written.
      close(fd);
      fd = -1;
      if (dropped) return kErrAccessDenied;
      if (unlink(native.c_str()) != 0) return Error(kErrAccessDenied, errno);
      dropped = true;
      continue;
    }
    if (fd >= 0) break;
    // A link planted between the look and the open: drop it once more.
    if (errno == ELOOP && no_links && !dropped) {
      dropped = true;
      continue;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || resolved) break;
    resolved = true;
    if (!ResolveCase(&native)) break;  // try again under the name the folder really holds
  }
  if (fd < 0) return ErrorFromErrno(errno, native);

  int lock = share == FileShare::kExclusive ? LOCK_EX : LOCK_SH;
  if (flock(fd, lock | LOCK_NB) != 0) {
    int saved = errno;
    close(fd);
    return Error(kErrAccessDenied, saved);
  }
  if (create == FileCreate::kCreateAlways && ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    return ErrorFromErrno(saved, native);
  }
  // An own file that others could read or write (made under a wider umask) becomes the user's
  // alone.
  struct stat made;
  if (own && writes && fstat(fd, &made) == 0 && (made.st_mode & 077) != 0)
    (void)fchmod(fd, made.st_mode & 0700);
  *file = fd;
  return kErrNone;
}

void FileClose(FileHandle file) {
  if (file != kNoFile) close(Fd(file));
}

// A folder opens for reading here (Windows refuses it) but has no size and gives no bytes.
Error FileSize(FileHandle file, int64_t* size) {
  *size = 0;
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return ErrorFromErrno(errno, std::string());
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  *size = static_cast<int64_t>(st.st_size);
  return kErrNone;
}

Error FileRead(FileHandle file, char* buffer, size_t size, int64_t* count) {
  ssize_t got;
  do got = read(Fd(file), buffer, size);
  while (got < 0 && errno == EINTR);
  *count = got > 0 ? got : 0;
  return got < 0 ? ErrorFromErrno(errno, std::string()) : kErrNone;
}

Error FileWrite(FileHandle file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(Fd(file), data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return ErrorFromErrno(errno, std::string());
    if (put == 0) return kErrDiskFull;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return kErrNone;
}

Error FileSeek(FileHandle file, int64_t offset) {
  if (lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) == offset) return kErrNone;
  return ErrorFromErrno(errno, std::string());
}

Error FileFlush(FileHandle file) {
  return fsync(Fd(file)) == 0 ? kErrNone : ErrorFromErrno(errno, std::string());
}

Error FileDelete(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return PathAccessError();
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return ErrorFromErrno(errno, native);
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  // A link goes as a link: what it points to is neither looked at nor touched.
  if (S_ISLNK(st.st_mode))
    return unlink(native.c_str()) == 0 ? kErrNone : ErrorFromErrno(errno, native);
  if (IsReadOnly(native)) return kErrAccessDenied;
  int fd = OpenToCheckHolders(native, st);
  if (fd >= 0 && HeldByAnother(fd)) {
    close(fd);
    return kErrAccessDenied;
  }
  Error result = unlink(native.c_str()) == 0 ? kErrNone : ErrorFromErrno(errno, native);
  if (fd >= 0) close(fd);
  return result;
}

Error FolderRemove(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return PathAccessError();
  if (rmdir(native.c_str()) == 0) return kErrNone;
  int error = errno;
  struct stat st;
  // A plain file of that name is no folder to remove: an access error, not a missing path.
  if (error == ENOTDIR && lstat(native.c_str(), &st) == 0) return PathAccessError();
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrPathNotFound;
    case ENOTEMPTY:
    case EEXIST:
      return PathAccessError(error);
    default:
      return ErrorFromErrno(error, native);
  }
}

Error FileReplace(const std::string& from, const std::string& to, FileSync sync) {
  std::string native_from, native_to;
  if (!NativePath(from, &native_from) || !NativePath(to, &native_to)) return PathAccessError();
  if (sync == FileSync::kFlush) {
    int source = open(native_from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (source < 0) return ErrorFromErrno(errno, native_from);
    int sync_error = fsync(source) == 0 ? 0 : errno;
    close(source);
    if (sync_error != 0) return PathAccessError(sync_error);
  }

  int target = -1;
  struct stat st;
  if (lstat(native_to.c_str(), &st) == 0) {
    // A link is replaced as a link, whatever it points to.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnly(native_to)))
      return kErrAccessDenied;
    target = OpenToCheckHolders(native_to, st);
    if (target >= 0 && HeldByAnother(target)) {
      close(target);
      return kErrAccessDenied;
    }
  }
  Error result = rename(native_from.c_str(), native_to.c_str()) == 0
                     ? kErrNone
                     : ErrorFromErrno(errno, native_to);
  if (target >= 0) close(target);
  if (result == kErrNone && sync == FileSync::kFlush) SyncFolderOf(native_to);
  return result;
}

bool PathExists(const std::string& path) {
  std::string native;
  struct stat st;
  return NativePath(path, &native) && stat(native.c_str(), &st) == 0;
}

Error ChangeDirectory(const std::string& path) {
  std::string native;
  if (!NativePath(path, &native)) return PathAccessError();
  if (chdir(native.c_str()) == 0) return kErrNone;
  return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : ErrorFromErrno(errno, native);
}

Error FindFiles(const std::string& pattern, std::vector<FoundEntry>* entries) {
  entries->clear();
  if (pattern.find('\0') != std::string::npos) return PathAccessError();
  std::string native = SystemPath(pattern);
  std::string folder = NativeFolder(native);
  size_t slash = native.find_last_of('/');
  std::string name_pattern = slash == std::string::npos ? native : native.substr(slash + 1);
  ResolveCase(&folder);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return kErrPathNotFound;
  while (dirent* entry = readdir(dir)) {
    if (!WildcardMatch(name_pattern.c_str(), entry->d_name)) continue;
    std::string full = folder + "/" + entry->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    FoundEntry found;
    found.name = TextFromSystem(entry->d_name);
    if (S_ISLNK(st.st_mode)) {
      found.attributes |= kAttrLink;
      if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.attributes |= kAttrFolder;
    } else if (S_ISDIR(st.st_mode)) {
      found.attributes |= kAttrFolder;
    } else if ((st.st_mode & 0222) == 0) {
      found.attributes |= kAttrReadOnly;
    }
    entries->push_back(std::move(found));
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return entries->empty() ? kErrFileNotFound : kErrNone;
}

int64_t FileSkipHole(FileHandle file) {
  off_t at = lseek(Fd(file), 0, SEEK_CUR);
  if (at < 0) return 0;
  off_t data = lseek(Fd(file), at, SEEK_DATA);
  if (data < 0) {
    struct stat st;
    // ENXIO: no data after the position, only a hole up to the end.
    if (errno != ENXIO || fstat(Fd(file), &st) != 0 || st.st_size <= at) return 0;
    data = st.st_size;
  }
  if (data <= at || lseek(Fd(file), data, SEEK_SET) != data) {
    lseek(Fd(file), at, SEEK_SET);
    return 0;
  }
  return static_cast<int64_t>(data - at);
}
