// Whether a work file that the job hands to another program can be trusted: it is the file this
// run wrote, and nobody else could have changed it since.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// Which file a file is, whatever its name: the device and inode on POSIX, the volume serial number
// and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The identity of an open file; not known when the system does not tell.
FileIdentity FileIdentityOf(FileHandle file);

// What is wrong with a work file, or with the folder that holds it.
enum class WorkFileFault {
  kNone,
  kMissing,         // nothing of that name
  kNotRegular,      // a link, a folder, a FIFO, a device: anything but a regular disk file
  kSeveralNames,    // a file with more than one name (a hard link)
  kNotOwn,          // POSIX: the file of another user
  kOthersCanWrite,  // POSIX: a file that others than its owner may write
  kNotThisRun,      // not the file this run wrote (another file now stands at its name)
  kCannotOpen,      // there, but it could not be opened for reading
};

// Opens for reading the work file at `path`, without following a link and without opening
// anything but a regular file, and checks it: a regular disk file with a single name; on POSIX
// also of the job's user and writable by nobody else (Windows leaves ownership and access lists to
// the folder's administrator). `*identity` gets its identity. On kNone `*file` is open for reading
// and the caller closes it; otherwise it is kNoFile.
WorkFileFault WorkFileOpen(const std::string& path, FileHandle* file, FileIdentity* identity);

// What is wrong with the folder that holds the file at `path`, or with one of the folders above it,
// or with a link on the way.
enum class FolderFault {
  kNone,
  kOthersCanWrite,    // others may add, remove and rename its entries
  kNotOwn,            // it belongs to another user than the job's or the system's
  kLinkInOpenFolder,  // a link on the way stands in a folder that others may change
  kNotFolder,         // not there, or not a folder
};

// POSIX: judges the way to the folder `folder` as the system will open it, one name at a time from
// the root, links included, as OpenSSH's strict modes do: each folder on the way belongs to the
// job's user or to root, and one that others may write must be sticky (a group that holds only its
// owner does not count as others); the folder itself, when it is the job's own (`own`), nobody else
// may write, sticky or not. A link on the way counts as part of the folder it stands in: it is
// followed only where that folder is root's or the job user's and nobody else may write it. A
// relative `folder` is judged from the root through the current directory. `*at` gets what is at
// fault, as UTF-8 (for a log); `*reached`, when given, the folder as the system reaches it (links
// resolved, UTF-8). Windows: kNone; the access lists of folders are left to the administrator.
FolderFault FolderWayCheck(const std::string& folder, bool own, std::string* at,
                           std::string* reached = nullptr);

// POSIX: true when a link in the folder `folder` may be followed: the folder belongs to root or the
// job's user and nobody else may write it (sticky or not), so that nobody else can re-point a link
// there. Windows: true.
bool LinksMayBeFollowedIn(const std::string& folder);

// FolderWayCheck of the folder that holds the work file at `path`, the job's own; a folder that is
// not there is no fault here (its files say so).
FolderFault WorkFolderCheck(const std::string& path, std::string* folder);

// What is wrong with a program the job is to start, judged like its folder before it starts.
struct ProgramFault {
  FolderFault folder = FolderFault::kNone;    // the programs folder, or the way to it
  WorkFileFault file = WorkFileFault::kNone;  // the program: kMissing, kNotRegular (a link too),
                                              // kNotOwn (neither root's nor the job user's),
                                              // kOthersCanWrite
  std::string at;                             // what is at fault, as UTF-8
};

// POSIX: the program `name` of the programs folder `folder` (relative: from the current directory,
// as it is started): a folder that FolderWayCheck passes as the job's own, and a regular file
// there, root's or the job user's, that nobody else may write. Windows: no fault.
ProgramFault ProgramCheck(const std::string& folder, const std::string& name);
