#pragma once

#include <string>

// The value of an environment variable in the conversion code page; empty when it is not set.
std::string EnvironmentValue(const std::string& name);
