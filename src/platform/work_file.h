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

// What is wrong with the folder that holds the file at `path`, or with one of the folders above it.
enum class FolderFault {
  kNone,
  kOthersCanWrite,  // others may add, remove and rename its entries (it is not sticky)
  kNotOwn,          // it belongs to another user than the job's or the system's
};

// POSIX: checks each folder from the one that holds `path` up to the root, as OpenSSH's strict
// modes do: each must belong to the job's user or to root, and a folder that others may write must
// be sticky (a group that holds only its owner does not count as others). `*folder` gets the folder
// at fault, as UTF-8 (for a log). Windows: kNone; the access lists of folders are left to the
// administrator.
FolderFault WorkFolderCheck(const std::string& path, std::string* folder);
