/*
 * Checks the session's data root, programs folder and temporary folder, in that order, and
 * collects those whose environment variable holds text the code page cannot, or whose settings
 * name OrdinaryOpenFault faults; the other two functions query that list.
 */
#include "dispatch/location_names.h"

#include <algorithm>

#include "platform/environment.h"
#include "platform/utf8_text.h"

std::vector<UnusableLocation> UnusableLocations(const SessionSettings& settings) {
  const struct {
    Location location;
    const char* variable;
    // Refers to the settings' own string, so the table holds only during this call.
    const std::string& value;
  } locations[] = {
      {Location::kDataRoot, "JOBROOT", settings.JobRoot},
      {Location::kPrograms, "JOBEXE", settings.JobExe},
      {Location::kTemporary, "JOBTMP", settings.JobTmp},
  };
  std::vector<UnusableLocation> unusable;
  for (const auto& l : locations) {
    UnusableLocation found;
    found.location = l.location;
    // A temporary folder that comes from the terminal folder was read from a file, whole.
    bool from_variable = l.location != Location::kTemporary || !EnvironmentValue("JOBTMP").empty();
    std::string system_value;
    // The code page check wins: a location that fails it is never checked for a fault, so its
    // fault stays kNone and its name empty.
    if (from_variable && !EnvironmentValueFits(l.variable, &system_value)) {
      found.outside_code_page = true;
      found.value = system_value;
    } else {
      found.fault = OrdinaryOpenFault(l.value, &found.name);
      found.value = Utf8FromText(l.value);
    }
    if (found.outside_code_page || found.fault != NameFault::kNone)
      unusable.push_back(std::move(found));
  }
  return unusable;
}

bool IsUnusable(const std::vector<UnusableLocation>& unusable, Location location) {
  return std::any_of(unusable.begin(), unusable.end(),
                     [location](const UnusableLocation& u) { return u.location == location; });
}

bool StopsThePacker(const UnusableLocation& unusable) {
  // A data root whose only trouble is the code page does not stop it, while a temporary or
  // programs folder outside the code page does.
  return unusable.fault != NameFault::kNone || unusable.location != Location::kDataRoot;
}
