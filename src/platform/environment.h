#pragma once

#include <string>

// The value of an environment variable in the conversion code page; empty when it is not set.
std::string EnvironmentValue(const std::string& name);

// Whether the conversion code page holds the value of an environment variable exactly (true when
// it is not set): false for a value that EnvironmentValue gives with a "?" or a look-alike in it,
// which would name another place or none. `utf8` gets the value as the system holds it, in UTF-8,
// for a log.
bool EnvironmentValueFits(const std::string& name, std::string* utf8);
