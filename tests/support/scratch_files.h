// Scratch folders and whole files for the programs that test the job (the unit tests, the fuzz
// targets): plain calls of the standard library, with no test framework behind them.
#pragma once

#include <string>
#include <string_view>

// A new empty folder below the system's temporary folder, in `group` there (made when missing),
// ending with the platform's separator. Safe to call from several threads.
std::string MakeFolderIn(const std::string& group);

// Removes `folder` and all it holds, giving back first the rights a test took away (a folder that
// may not be listed, a read-only file), then `group` itself when nothing else is left in it. True
// when the folder is gone.
bool RemoveFolderOf(const std::string& group, const std::string& folder);

// Writes `bytes` as the file's whole content; false when the file could not be written whole.
bool WriteFileBytes(const std::string& path, std::string_view bytes);

// The file's whole content, empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
