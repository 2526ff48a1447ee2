// The files below a folder, as each system lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ordinary_name.h"
#include "platform/system_error.h"

// Why a name was passed over rather than listed.
enum class PassedOver {
  kNone,
  kControlCharacters,  // POSIX: a name that Windows could not hold (bytes 1 to 31, or 127)
  kNotInCodePage,  // a name that the conversion code page cannot hold exactly (both ways unchanged)
  kNotAFolder,     // the folder to list is something else (a file)
  kCannotList,     // a folder the system would not list (`error` says why)
  kTooLong,        // a path longer than the system can open; on Windows, longer than an ordinary
                   // program opens (259 characters), for the packer opens the list so
  kReadOtherwise,  // Windows: a name that other programs read as another file or a device
                   // (`name_fault` says why; ordinary_name.h)
  kBackslash,  // POSIX: a name holding "\", which the suite's paths cannot tell from a separator
  kLinkOthersMayChange,  // POSIX: the folder to list is a link in a folder that others than root
                         // and the job's user may change (work_file.h, LinksMayBeFollowedIn)
};

struct ListedEntry {
  // The file's full path in the conversion code page; empty for a name passed over.
  std::string path;
  PassedOver passed_over = PassedOver::kNone;
  // The full path of the name passed over, as UTF-8 (for a log); nothing below it is listed.
  std::string passed_over_name;
  Error error;                              // kCannotList: why
  NameFault name_fault = NameFault::kNone;  // kReadOtherwise: the name's fault
};

// Calls `visit` for each file below `folder` (made absolute from the current directory) and for
// each name passed over. In each folder the names passed over, then its files, then its
// subfolders, each in name order (the order of the names' bytes as UTF-8, whatever order the file
// system keeps), depth first, on both systems. POSIX: symbolic links to folders are not followed,
// a name holding "\" is passed over, the folder itself is followed through a link only where
// nobody but root or the job's user may change that link, and an entry that cannot be looked at
// (its folder read but not searched) is listed as a file, for its reader to report. Windows: hidden
// and system files passed over, links and junctions not entered. A folder whose own
// name is passed over lists nothing, and so does one that is missing; one that is not a folder, or
// that the system would not list, is passed over. Windows: a folder or file whose name other
// programs would read otherwise (ordinary_name.h) is passed over, and nothing below such a folder
// is listed. Memory running out ends the listing there. Returns 0 when the listing went to its end
// (names passed over on the way, the folder's own included, are visited as such), 76 when the
// folder is missing, 75 when memory ran out and the listing ended short.
Error ListFilesBelow(const std::string& folder,
                     const std::function<void(const ListedEntry&)>& visit);
