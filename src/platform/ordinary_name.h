// Names that other programs read otherwise. On Windows the job reaches every name verbatim (the
// \\?\ form). A program that opens a path the ordinary way has the system tidy it first: a dot or a
// blank at the end of a name goes, and a file named like a device (CON, AUX.xml) is that device.
// For such a program the path names another file, or a device, or nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class NameFault {
  kNone,
  kClosingDot,            // a folder or file name that ends in a dot
  kClosingBlank,          // a folder or file name that ends in a blank
  kDeviceName,            // a file named like a device, with or without an extension
  kSeparatorInName,       // a name holding "\" or "/", as a share from another system may show one
  kMalformedShare,        // a share path ("\\...") without its server's or share's name
  kDevicePathForm,        // a location in a \\?\ or \\.\ form, in any spelling of its separators
  kDriveRelative,         // a location on a drive without a separator after it ("C:", "C:tmp")
  kSystemReadsOtherwise,  // a location that the system's own full form changes
};

// The fault of one name of a path (UTF-8; only ASCII and the superscript digits count). `file`: the
// name at the end of a path, which alone an ordinary open takes for a device.
NameFault NameFaultOf(std::string_view name, bool file);

// The first fault in the names of a full path ("C:\..." or "\\server\share\...", UTF-8, "\" or "/"
// between names); its root is not looked at, and a path in the \\?\ or \\.\ form, which every
// program hands to the system as it is, has none. `end` gets the length of the path up to the end
// of the name at fault.
NameFault PathNameFault(std::string_view path, size_t* end);

// Whether another program that opens the location `path` (a byte text in the conversion code page)
// the ordinary way reaches what the job reaches by it. Windows: a location is used in one spelling
// alone, the one every program reads alike: a full path from a drive ("C:\...") or a share
// ("\\server\share\..."), or a relative one made full against the current directory. A \\?\ or
// \\.\ form in any spelling (kDevicePathForm: the system cleans up "//?/" and "\\.\" paths, opens
// "\\?\" ones verbatim, and the command interpreter takes none as a folder), a drive without a
// separator (kDriveRelative: each program has its own current folder there), a share path without
// its server's or share's name (kMalformedShare), the rule above over the path's full form, and
// last a full form that the system's GetFullPathNameW would change (kSystemReadsOtherwise) are
// faults. POSIX: every name is read alike, kNone. `name` gets, as UTF-8, the path up to the name at
// fault (the whole path for kMalformedShare, kDevicePathForm and kDriveRelative, the system's full
// form for kSystemReadsOtherwise), empty for kNone.
NameFault OrdinaryOpenFault(const std::string& path, std::string* name);
