// Helpers for the unit tests: scratch folders, whole files, environment variables.
#pragma once

#include <string>

// A new empty folder for one test, ending with the platform's separator.
std::string MakeScratchFolder();

void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);
bool FileExistsForTest(const std::string& path);

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
