#pragma once

#include <string>

// The value of `key` in `section` of the profile file `file`; the empty text when the file, the
// section or the key is missing. The file is read afresh at every call, opened shared.
std::string ProfileRead(const std::string& file, const std::string& section,
                        const std::string& key);
