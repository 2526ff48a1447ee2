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
  kClosingDot,      // a folder or file name that ends in a dot
  kClosingBlank,    // a folder or file name that ends in a blank
  kDeviceName,      // a file named like a device, with or without an extension
  kMalformedShare,  // a share path ("\\...") without its server's or share's name
};

// The fault of one name of a path (UTF-8; only ASCII and the superscript digits count). `file`: the
// name at the end of a path, which alone an ordinary open takes for a device.
NameFault NameFaultOf(std::string_view name, bool file);

// The first fault in the names of a full path ("C:\..." or "\\server\share\...", UTF-8, "\" or "/"
// between names); its root is not looked at, and a path in the \\?\ or \\.\ form, which every
// program hands to the system as it is, has none. `end` gets the length of the path up to the end
// of the name at fault.
NameFault PathNameFault(std::string_view path, size_t* end);

// Whether another program that opens `path` (a byte text in the conversion code page) the ordinary
// way reaches what the job reaches by it. Windows: the rule above over the path's full form, and a
// share path without its server's or share's name, which the job refuses, is kMalformedShare.
// POSIX: every name is read alike, kNone. `name` gets, as UTF-8, the path up to the name at fault
// (the whole path for kMalformedShare), empty for kNone.
NameFault OrdinaryOpenFault(const std::string& path, std::string* name);
