/*
 * Windows back end of the work-file check. WorkFileOpen opens the entry at a path without
 * following a reparse point, and refuses anything but a regular disk file with a single name.
 * FileIdentityOf and WorkFileOpen both build the identity through IdentityOf, so an identity taken
 * when the file was written can be compared with SameFile against one taken when it is opened. The
 * folder, way and program checks report no fault, and links count as followable, because access
 * lists are left to the administrator.
 */
#include "platform/work_file.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace {

// Joins the two 32-bit halves of the file index into one 64-bit index, for example high 0x1 and
// low 0x2 give 0x100000002, and marks the identity known.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

}  // namespace

FileIdentity FileIdentityOf(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION info;
  // When the system gives no information, the default identity comes back with known false, which
  // SameFile never matches.
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) return {};
  return IdentityOf(info);
}

WorkFileFault WorkFileOpen(const std::string& path, FileHandle* file, FileIdentity* identity) {
  *file = kNoFile;
  *identity = {};
  std::wstring wide;
  // A path that cannot be turned into a wide string is reported as missing.
  if (!WidePath(path, &wide)) return WorkFileFault::kMissing;
  // The entry itself, a link or junction as such; a folder opens too, to be told apart.
  HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Only "not found" errors mean nothing is there; a sharing violation or a refused access is
    // kCannotOpen.
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? WorkFileFault::kMissing
               : WorkFileFault::kCannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION info;
  WorkFileFault fault = WorkFileFault::kNone;
  // Pipes, consoles and handles whose information cannot be read are not regular files; a folder,
  // reparse point or device is refused before the link count is looked at.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
    fault = WorkFileFault::kNotRegular;
  else if (info.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    fault = WorkFileFault::kNotRegular;
  else if (info.nNumberOfLinks != 1)
    fault = WorkFileFault::kSeveralNames;
  // The handle is closed on every fault, so `*file` stays kNoFile as the header promises.
  if (fault != WorkFileFault::kNone) {
    CloseHandle(handle);
    return fault;
  }
  *identity = IdentityOf(info);
  *file = reinterpret_cast<FileHandle>(handle);
  return WorkFileFault::kNone;
}

FolderFault WorkFolderCheck(const std::string&, std::string* folder) {
  folder->clear();
  return FolderFault::kNone;
}

FolderFault FolderWayCheck(const std::string&, bool, std::string* at, std::string* reached) {
  at->clear();
  if (reached) reached->clear();
  return FolderFault::kNone;
}

ProgramFault ProgramCheck(const std::string&, const std::string&) { return {}; }

bool LinksMayBeFollowedIn(const std::string&) { return true; }
