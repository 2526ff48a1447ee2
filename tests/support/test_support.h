// Helpers for the unit tests: scratch folders, whole files, environment variables.
#pragma once

#include <string>
#include <vector>

// A new empty folder for one test, ending with the platform's separator. It removes itself, with
// all it holds, when the test that made it ends, whether that test passed or failed.
std::string MakeScratchFolder();

// Writes `bytes` as the whole file; a write that fails fails the test.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
bool FileExistsForTest(const std::string& path);
// The names in `folder`, as UTF-8 bytes, in byte order.
std::vector<std::string> NamesInFolder(const std::string& folder);

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
