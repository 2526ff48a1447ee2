// The run's locations (the data root, the programs folder, the temporary folder) whose names the
// job cannot hand on as they stand: a name the code page cannot hold, or one that other programs
// read as another place (ordinary_name.h).
#pragma once

#include <string>
#include <vector>

#include "platform/ordinary_name.h"
#include "session/session_settings.h"

enum class Location { kDataRoot, kPrograms, kTemporary };

struct UnusableLocation {
  Location location = Location::kDataRoot;
  std::string value;               // as the system gives it, in UTF-8
  bool outside_code_page = false;  // its environment variable holds what the code page cannot
  NameFault fault = NameFault::kNone;
  std::string name;  // kNone aside: the path up to the name at fault, in UTF-8
};

// The locations of `settings` (loaded by LoadSession) that cannot be used, in the order above.
std::vector<UnusableLocation> UnusableLocations(const SessionSettings& settings);

// True when `unusable` keeps the packer from starting: any location that other programs read as
// another place, and a temporary folder or programs folder that the code page cannot name.
bool StopsThePacker(const UnusableLocation& unusable);

// True when `location` is among `unusable`.
bool IsUnusable(const std::vector<UnusableLocation>& unusable, Location location);
