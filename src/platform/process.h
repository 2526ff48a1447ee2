#pragma once

#include <string>

// Starts a program with no arguments, with the job's environment, current directory and console,
// and waits for it without a time limit. Its exit code is not used; a program that cannot start is
// passed over.
void RunProgram(const std::string& program);

// Writes the listing of every document matching "*.XML" in the data root's DOCUMENT folder and all
// folders below it into `listing_path`: full paths, one per line, CR LF after each.
void MakeDocumentListing(const std::string& data_root, const std::string& listing_path);
