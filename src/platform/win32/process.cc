#include "platform/process.h"

#include <windows.h>

#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/system_error.h"
#include "platform/win32/native.h"
#include "platform/win32/wide_text.h"

namespace {

// Runs a whole command line, no separate program name: a normal window, normal priority, no
// inherited handles, the job's environment, current directory and console. Waits without a time
// limit.
ProgramOutcome RunCommandLine(const std::string& command_line) {
  ProgramOutcome outcome;
  outcome.error = kErrFileNotFound;
  std::wstring wide = WideFromText(command_line);
  if (wide.empty()) return outcome;
  ConsoleFlush();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &startup, &process)) {
    outcome.error = ErrorFromWin32(GetLastError());
    return outcome;
  }
  outcome.started = true;
  outcome.error = kErrNone;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.hProcess, &exit_code)) outcome.exit_code = exit_code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

// A path in double quotes, so that a blank in it is taken as part of the name. A name cannot hold
// a double quote; a text that does is refused.
bool Quoted(const std::string& path, std::string* quoted) {
  if (path.find('"') != std::string::npos || path.find('\0') != std::string::npos) return false;
  *quoted = "\"" + path + "\"";
  return true;
}

}  // namespace

ProgramOutcome RunProgram(const std::string& program) {
  std::string command_line;
  if (program.empty() || !Quoted(program, &command_line)) {
    ProgramOutcome refused;
    refused.error = kErrFileNotFound;
    return refused;
  }
  return RunCommandLine(command_line);
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

void SetUpAllocatorForThreadPool() {}  // the process heap serves every thread
