#include "platform/posix/native.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/code_page_conversion.h"
#include "platform/error_numbers.h"
#include "platform/system_error.h"

namespace {

// The entry of `folder` equal to `name` ignoring ASCII case; the first in byte order when several
// are.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string* found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
    if (!any || *found > entry->d_name) *found = entry->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// True when the entry's group is its owner's own group and holds nobody else, so that its write bit
// gives no one else a way in. An access list may grant named users what the group bits show, so an
// entry with one never counts.
bool GroupIsOwnersAlone(const std::string& native, const struct stat& st) {
  if (getxattr(native.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *owner = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &owner) != 0 || !owner ||
      owner->pw_gid != st.st_gid)
    return false;
  std::string name = owner->pw_name;
  size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> group_buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group gr, *group = nullptr;
  if (getgrgid_r(st.st_gid, &gr, group_buffer.data(), group_buffer.size(), &group) != 0 || !group)
    return false;
  for (char** member = group->gr_mem; *member; ++member)
    if (name != *member) return false;
  return true;
}

}  // namespace

std::string NativeFolder(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

std::string SystemPath(const std::string& path) {
  std::string native = TextToSystem(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

bool ResolveCase(std::string* native) {
  struct stat st;
  if (native->empty() || lstat(native->c_str(), &st) == 0) return false;
  const std::string& in = *native;
  // The deepest folder on the way that exists as named is kept as it is (so is every folder above
  // it): the look starts below it, from the end, as mostly only the last name is missing.
  size_t i = 0;
  for (size_t slash = in.rfind('/'); slash != std::string::npos && slash > 0;
       slash = in.rfind('/', slash - 1)) {
    if (lstat(in.substr(0, slash).c_str(), &st) == 0) {
      i = slash + 1;
      break;
    }
  }
  if (i == 0 && in[0] == '/') i = 1;  // the root itself
  std::string out = in.substr(0, i);
  bool changed = false;
  while (i <= in.size()) {
    size_t slash = in.find('/', i);
    if (slash == std::string::npos) slash = in.size();
    std::string part = in.substr(i, slash - i);
    std::string folder = out;
    if (!part.empty() && part != "." && part != "..") {
      std::string candidate = out + part;
      std::string match;
      if (lstat(candidate.c_str(), &st) != 0) {
        if (!FindIgnoringCase(folder.empty() ? "." : folder, part, &match)) {
          out += in.substr(i);  // nothing to match: the rest stays as given
          break;
        }
        part = match;
        changed = true;
      }
    }
    out += part;
    if (slash < in.size()) out += '/';
    i = slash + 1;
  }
  if (changed) *native = out;
  return changed;
}

bool NativePath(const std::string& path, std::string* native) {
  if (path.find('\0') != std::string::npos) return false;  // a NUL would cut the name short
  *native = SystemPath(path);
  ResolveCase(native);
  return true;
}

namespace {

int16_t NumberOfErrno(int error, const std::string& native_path) {
  switch (error) {
    case 0:
      return kErrNone;
    case ENOENT: {
      struct stat st;
      std::string parent = NativeFolder(native_path);
      return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrFileNotFound
                                                                   : kErrPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EWOULDBLOCK:
    case EEXIST:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    default:
      return kErrPathAccess;
  }
}

}  // namespace

Error ErrorFromErrno(int error, const std::string& native_path) {
  return Error(NumberOfErrno(error, native_path), error);
}

bool IsReadOnly(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool OthersMayWrite(const std::string& native, const struct stat& st) {
  return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !GroupIsOwnersAlone(native, st));
}

bool WindowsCouldHold(std::string_view name) {
  for (char c : name)
    if ((c > 0 && c < 32) || c == 127) return false;
  return true;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string SystemErrorName(int32_t code) {
  std::string name = "errno " + std::to_string(code);
  if (const char* symbol = strerrorname_np(code)) name.append(" ").append(symbol);
  return name;
}
