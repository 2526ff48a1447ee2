// One run per temporary folder at a time: a run holds its temporary folder from its first work
// file until its packer ends, so that a second run never rewrites the files a packer is reading.
// The hold is a byte lock on a lock file in the folder ("JOBFACT.lck", hidden on Windows), which
// the file server keeps across terminal sessions and machines that share the folder, and which the
// system drops when its process ends, however it ends. The lock file is opened as the writers'
// lock files are (lock_file.h): never through a link, only a plain file of this user with one
// name; what else stands there is taken away as a name where the folder allows it. It goes when
// its last holder lets it go, so that an ordinary folder ends as it was.
//
// Whoever may open the lock file may keep its byte locked for ever (on Windows anyone who may read
// the folder): so the wait has a bound, and a run that does not get its hold within it says so and
// hands nothing over.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

constexpr char kFolderHoldName[] = "JOBFACT.lck";

// Waits, `bound_milliseconds` at most, for the hold on the folder `folder` (a folder text that ends
// with its separator, or one to which "\" is added) and takes it. Returns 0 with `*held` open; 70
// when another holds it all the while, or something that cannot be taken away stands at the lock
// file's name; any other error number when it cannot be had at all (a missing folder: 76). When
// `waited` is given it is called once, before the first wait, so that the caller can say it waits.
Error FolderHoldTake(const std::string& folder, int64_t bound_milliseconds, FileHandle* held,
                     void (*waited)(void*) = nullptr, void* context = nullptr);

// Lets the hold go; kNoFile does nothing.
void FolderHoldRelease(const std::string& folder, FileHandle held);

// The lock file's path in `folder`.
std::string FolderHoldPath(const std::string& folder);
