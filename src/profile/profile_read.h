#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/system_error.h"

// The value of `key` in `section` of the profile file `file`; the empty text when the file, the
// section or the key is missing. The file is read afresh at every call, opened shared.
std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key);

// The same value into `value`, and why the file could not be read: the open's error (53 for a
// missing file, 70 for a folder or a file held by another program, ...), or the error of a read
// that ended the scan early, with the system's code; kErrNone when the file was read, a missing
// section or key included.
Error ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                  std::string* value);

// A profile file read once, for a caller that takes several keys of it: `*text` gets its bytes (as
// far as a failed read got), and the result is why it could not be read, as for ProfileRead.
Error ProfileLoad(const std::string& file, std::string* text);

// The value of `key` in `section` of a profile file's bytes, by the rules of ProfileRead.
std::string ProfileValue(std::string_view text, const std::string& section, const std::string& key);

// A raw value as ProfileRead gives it: a pair of quotes that opens and closes it dropped.
std::string_view UnquotedValue(std::string_view raw);

// Hands each key line of the first section named `section` to `take`, in file order, as its key
// (trailing blanks removed) and its raw value (see UnquotedValue), until `take` returns true or the
// section ends.
void ProfileScanSection(
    const std::string& file, const std::string& section,
    const std::function<bool(std::string_view key, std::string_view value)>& take);
