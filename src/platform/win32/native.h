// Helpers shared by the Windows back end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The error number of a Win32 error code.
int16_t ErrorFromWin32(DWORD error);

// A byte text as a wide file name. False for a text that cannot name a file (a NUL inside).
bool WidePath(const std::string& path, std::wstring* wide);
