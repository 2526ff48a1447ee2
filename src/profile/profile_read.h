#pragma once

#include <functional>
#include <string>
#include <string_view>

// The value of `key` in `section` of the profile file `file`; the empty text when the file, the
// section or the key is missing. The file is read afresh at every call, opened shared.
std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key);

// A raw value as ProfileRead gives it: a pair of quotes that opens and closes it dropped.
std::string_view UnquotedValue(std::string_view raw);

// Hands each key line of the first section named `section` to `take`, in file order, as its key
// (trailing blanks removed) and its raw value (see UnquotedValue), until `take` returns true or the
// section ends.
void ProfileScanSection(
    const std::string& file, const std::string& section,
    const std::function<bool(std::string_view key, std::string_view value)>& take);
