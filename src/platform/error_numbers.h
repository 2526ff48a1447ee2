// Error numbers of the suite's file operations.
#pragma once

#include <cstdint>

constexpr int16_t kErrNone = 0;
constexpr int16_t kErrFileNotFound = 53;
constexpr int16_t kErrPathNotFound = 76;
constexpr int16_t kErrAccessDenied = 70;  // also a file locked by another program
constexpr int16_t kErrTooManyFiles = 67;
constexpr int16_t kErrDiskFull = 61;
constexpr int16_t kErrPathAccess = 75;  // any other file or path access error
