// Helpers shared by the POSIX back end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_error.h"

struct stat;

// A byte text as the system spells it: converted to UTF-8, "\" as "/". No lookup on disk.
std::string SystemPath(const std::string& path);

// The folder part of a system path: "." when it has none, "/" for the root.
std::string NativeFolder(const std::string& native);

// Where `native` does not exist, matches each missing component in its folder ignoring ASCII letter
// case, as Windows resolves names. True when the name was changed.
bool ResolveCase(std::string* native);

// SystemPath and ResolveCase together. False for a text that cannot name a file (a NUL inside).
bool NativePath(const std::string& path, std::string* native);

// The error number of an errno value; for ENOENT a missing file (53) is told from a missing folder
// (76), with the errno behind it.
Error ErrorFromErrno(int error, const std::string& native_path);

// True when the file has no write bit: read-only, also for root.
bool IsReadOnly(const std::string& native_path);

// True when others than the owner of the entry `native` (whose status is `st`) may write it:
// anyone, or its group, unless that group is the owner's own and holds nobody else (an access list,
// whose named users the group bits stand for, always counts as others).
bool OthersMayWrite(const std::string& native, const struct stat& st);

// The way to the folder `native` (a system path), judged as FolderWayCheck does (work_file.h).
enum class FolderFault;
FolderFault NativeFolderWayCheck(const std::string& native, bool own, std::string* at);

// True when every byte is below 0x80: the same text in every code page and in UTF-8.
bool IsAscii(std::string_view text);

// False for a name that Windows could not hold: one with a control character (bytes 1 to 31, 127).
// Such a name could break a line of a list file or reach a terminal as an escape sequence.
bool WindowsCouldHold(std::string_view name);
