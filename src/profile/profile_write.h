#pragma once

#include <string>

// Sets `key` of `section` in the profile file `file` to `value`, adding the key or the section
// where missing. An empty value removes the key's lines, an empty key removes the section's header
// and key lines, an empty section removes every line that is not blank. Every other line is kept;
// every line ends with CR LF afterwards. The file is rewritten through a temporary copy in its
// folder that replaces it in one step; when the copy or the replace cannot be made, the file is
// left as it was.
void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

// For tests: the step that reseeds the random generator before each temporary name is drawn
// (RandomReseedNow unless set). Returns the step it replaces.
using ProfileWriteReseed = void (*)();
ProfileWriteReseed SetProfileWriteReseed(ProfileWriteReseed reseed);
