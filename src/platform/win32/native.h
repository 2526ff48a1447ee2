// Helpers shared by the Windows back end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ordinary_name.h"
#include "platform/system_error.h"

// The error number of a Win32 error code, with that code behind it.
Error ErrorFromWin32(DWORD error);

// The value of an environment variable as the system holds it; empty when it is not set, set to the
// empty text, or when `name` cannot name one (empty, or a NUL inside).
std::wstring WideEnvironmentValue(const std::string& name);

// A byte text as a wide file name, in the form the system calls take (SystemPathForm). False for a
// text that cannot name a file (a NUL inside).
bool WidePath(const std::string& path, std::wstring* wide);

// The full form of a path: made full against the current directory (of its drive, for "D:x"), and
// cleaned up as the system does ("." and ".." segments, "/" for "\", doubled separators), but
// with every name kept exactly as given: a name ending in a dot or a blank, or named like a device
// ("CON.xml"), stays itself. A closing separator is kept. Empty when it cannot be made, as for a
// share path without its server's or share's name ("\\srv\\share\R"), which is never taken for
// a path from the current drive's root.
std::wstring FullPathForm(const std::wstring& path);

// The form in which a path reaches the file system calls: the \\?\ form of its full form
// (FullPathForm), which lifts the classic limit of 260 characters and the system's own clean-up
// with it, so that names from the file system reach it verbatim. A path already in a \\?\ or
// \\.\ form is left as it is. Empty when the full form cannot be made.
std::wstring SystemPathForm(const std::wstring& path);

// True for a path separator: "\" or "/".
bool IsSeparator(wchar_t c);

// The length of the root of a full path: "C:\" or "\\server\share\" (its separators may be "/").
// 0 when it has none.
size_t RootLength(std::wstring_view full);

// The \\?\ form of a full path: \\?\C:\... for a drive, \\?\UNC\server\share\... for a share.
std::wstring ExtendedPath(std::wstring_view full);

// True for an entry found by FindFirstFileExW that is a link (a symbolic link or a junction: a
// reparse point that stands for another name). Wine shows a link to a folder as a reparse point
// without its tag.
bool IsLinkEntry(const WIN32_FIND_DATAW& entry);

// OrdinaryOpenFault (ordinary_name.h) for a wide path.
NameFault WideOrdinaryOpenFault(const std::wstring& path, std::string* name);
