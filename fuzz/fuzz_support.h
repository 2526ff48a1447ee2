// Helpers shared by the fuzz targets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_files.h"

// A scratch folder of this process, made on first use and removed at exit; ends with "/".
const std::string& ScratchFolder();

// Takes the text up to the next NUL byte (or the rest) off the front of `input`.
std::string TakeField(std::string_view* input);

// Lines by the profile rules: a line ends at CR, an LF right after it belongs to the line end, the
// last line needs no end. `stop_at_eof` also ends the text at the first 0x1A byte.
std::vector<std::string> SplitLines(std::string_view text, bool stop_at_eof);

// A fixture file written whole (a write that fails is reported as a broken invariant), and read.
void WriteBytes(const std::string& path, std::string_view bytes);
inline std::string ReadBytes(const std::string& path) { return ReadFileBytes(path); }
void RemoveFile(const std::string& path);

// Names of the entries of a folder.
std::vector<std::string> FolderEntries(const std::string& folder);

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Violation(const char* what);
