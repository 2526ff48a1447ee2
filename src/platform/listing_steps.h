// The steps of the listing that differ between systems: where it starts, and what one folder
// holds. The walk over them, its order and its depth, is written once (file_listing.cc).
#pragma once

#include <string>
#include <vector>

#include "platform/file_listing.h"
#include "platform/system_error.h"
#include "platform/system_path.h"

// A folder to list.
struct ListingFolder {
  SystemName native;  // its full path as the system takes it, each name as the file system gave it
  std::string text;   // the same in the conversion code page
};

// A name that a folder holds.
struct FolderEntry {
  SystemName name;   // as the file system gives it
  std::string text;  // in the conversion code page; empty where it is the same bytes as `name`
};

// What one folder holds, each kind apart and in the order the file system gave it.
struct FolderEntries {
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> folders;  // to be listed in their turn; links to folders are not here
  // Names passed over, with nothing below them (the folder itself, when it could not be listed).
  std::vector<ListedEntry> passed_over;
};

// Where the listing of `folder` starts (made full against the current directory). 76 when it is
// missing; none otherwise, with `passed_over` set (its `passed_over` not kNone) when the folder
// itself is passed over, else `root` to list.
Error ListingStart(const std::string& folder, ListingFolder* root, ListedEntry* passed_over);

// Reads what `folder` holds into `entries` (emptied first). A folder gone since its parent was
// read holds nothing; one the system would not list, or whose path is too long, is passed over.
// Throws std::bad_alloc only.
void ReadFolderEntries(const ListingFolder& folder, FolderEntries* entries);

// The order of names within a folder: the order of their bytes as UTF-8 on both systems.
bool NameBefore(const SystemName& a, const SystemName& b);

// The listing's text of the file `entry` in `folder`, into `path`.
void ListedPath(const ListingFolder& folder, const FolderEntry& entry, std::string* path);

// The subfolder `entry` of `folder`.
ListingFolder Subfolder(const ListingFolder& folder, const FolderEntry& entry);

// A 75 with the system's own code for memory running out, for a listing that ended short.
Error ListingOutOfMemory();
