#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_error.h"
#include "platform/win32/console_output.h"
#include "platform/win32/wide_text.h"

namespace {

HANDLE g_output = nullptr;  // nullptr: not opened yet
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_input_mode = 0;
bool g_input_mode_saved = false;
bool g_cursor_hidden = false;
DWORD g_write_error = 0;  // the system's reason for the first write that failed; 0: none failed

HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL WINAPI SwallowInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

// The console outlives the job: the shell that started it gets its input mode and cursor back.
void RestoreConsole() {
  if (g_input_mode_saved) SetConsoleMode(g_input, g_saved_input_mode);
  HANDLE out = ConsoleOutput();
  CONSOLE_CURSOR_INFO cursor;
  if (g_cursor_hidden && GetConsoleCursorInfo(out, &cursor)) {
    cursor.bVisible = TRUE;
    SetConsoleCursorInfo(out, &cursor);
  }
}

bool CursorAt(COORD* position) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(ConsoleOutput(), &info)) return false;
  *position = info.dwCursorPosition;
  return true;
}

void WriteFailed() {
  DWORD code = GetLastError();
  if (g_write_error == 0) g_write_error = code != 0 ? code : ERROR_WRITE_FAULT;
}

void Write(const std::wstring& wide) {
  HANDLE out = ConsoleOutput();
  if (out == INVALID_HANDLE_VALUE) {
    WriteFailed();
    return;
  }
  const wchar_t* data = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
    DWORD written = 0;
    if (!WriteConsoleW(out, data, chunk, &written, nullptr) || written == 0) {
      WriteFailed();
      return;
    }
    data += written;
    left -= written;
  }
}

}  // namespace

HANDLE ConsoleOutput() {
  if (g_output == nullptr) g_output = OpenConsole(L"CONOUT$");
  return g_output;
}

void ConsoleReopen() {
  if (g_output != nullptr && g_output != INVALID_HANDLE_VALUE) CloseHandle(g_output);
  g_output = nullptr;
}

void ConsoleSetup() {
  static bool done = false;
  if (done) return;
  done = true;
  SetConsoleCtrlHandler(SwallowInterrupts, TRUE);
  g_input = OpenConsole(L"CONIN$");
  DWORD mode;
  if (g_input != INVALID_HANDLE_VALUE && GetConsoleMode(g_input, &mode)) {
    g_saved_input_mode = mode;
    g_input_mode_saved = true;
    SetConsoleMode(g_input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                       ENABLE_ECHO_INPUT));
  }
  SetConsoleTextAttribute(ConsoleOutput(), 7);
  std::atexit(RestoreConsole);
}

void ConsoleHideCursor() {
  HANDLE out = ConsoleOutput();
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleCursorInfo(out, &cursor)) return;
  cursor.bVisible = FALSE;
  if (SetConsoleCursorInfo(out, &cursor)) g_cursor_hidden = true;
}

void ConsoleColumnOne() {
  COORD position;
  if (!CursorAt(&position)) return;
  position.X = 0;
  SetConsoleCursorPosition(ConsoleOutput(), position);
}

void ConsolePrint(std::string_view text) { Write(WideFromText(text)); }

void ConsoleZone() {
  COORD position;
  int column = CursorAt(&position) ? position.X : 0;
  Write(std::wstring(static_cast<size_t>(14 - column % 14), L' '));
}

void ConsoleNewLine() { Write(L"\r\n"); }

// Console writes are not buffered; the C library's standard output may be.
void ConsoleFlush() { fflush(stdout); }

bool ConsoleClose(std::string_view program) {
  fflush(stdout);
  if (g_write_error == 0) return true;
  std::string message = std::string(program) +
                        ": write error: " + SystemErrorName(static_cast<int32_t>(g_write_error)) +
                        "\n";
  fputs(message.c_str(), stderr);
  return false;
}
