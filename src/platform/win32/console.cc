#include "platform/console.h"

#include <windows.h>

#include <cstdint>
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
DWORD g_write_error = 0;    // the system's reason for the first write that failed; 0: none failed
HANDLE g_answer = nullptr;  // standard output, when an answer goes there rather than to the console
// The cursor went back to column 1 since the last line break: what an earlier, longer item left
// to the right of the cursor is cleared before the next line break.
bool g_returned = false;

// Items printed from column one and padded to the next stop (the selection shows each selected
// document so) are gathered here and written with one call, rather than five console calls each:
// under Wine every console call is a round trip to its server. The column they leave the cursor in
// is worked out here as the console would move it, so ColumnOne becomes a carriage return and Zone
// needs no question to the console. That holds only for text of one cell per character and no
// control characters, in an output mode that interprets the carriage return and wraps at the right
// edge at once; anything else writes what is pending and goes to the console as before.
struct Pending {
  int mode_fits = -1;  // whether the output mode is one followed here; -1: not asked yet
  std::wstring text;
  bool known = false;  // `column` and `width` are the console's: nothing else moved the cursor
  int column = 0;
  int width = 0;
  ULONGLONG since = 0;  // when the first pending character was gathered
};
Pending g_pending;
uint64_t g_write_calls = 0;
constexpr size_t kMostPending = 8192;
constexpr ULONGLONG kLongestPendingMs = 50;  // a slow selection still shows its progress

HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL WINAPI SwallowInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

void Unknown();

// The console outlives the job: the shell that started it gets its input mode and cursor back.
void RestoreConsole() {
  Unknown();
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

// An answer to standard output that is no console: bytes in the OEM code page.
void WriteAnswer(const std::wstring& wide) {
  std::string bytes = BytesFromWide(wide, CP_OEMCP);
  DWORD written = 0;
  if (!WriteFile(g_answer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    WriteFailed();
}

void WriteNow(const std::wstring& wide) {
  if (g_answer != nullptr) return WriteAnswer(wide);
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
    ++g_write_calls;
    if (!WriteConsoleW(out, data, chunk, &written, nullptr) || written == 0) {
      WriteFailed();
      return;
    }
    data += written;
    left -= written;
  }
}

// Writes what is pending.
void Flush() {
  if (g_pending.text.empty()) return;
  std::wstring text;
  text.swap(g_pending.text);
  WriteNow(text);
}

// Writes what is pending, and forgets the cursor: something else is about to move it.
void Unknown() {
  Flush();
  g_pending.known = false;
}

// Whether the column after the pending text can be known here, asking the console once.
bool Trackable() {
  if (g_pending.known) return true;
  if (g_answer != nullptr) return false;
  if (g_pending.mode_fits == 0) return false;
  HANDLE out = ConsoleOutput();
  if (g_pending.mode_fits < 0) {
    // A virtual terminal defers the wrap at the right edge; only the classic console is followed.
    const DWORD wanted = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    DWORD mode = 0;
    g_pending.mode_fits = out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) &&
                          (mode & wanted) == wanted &&
                          (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
    if (!g_pending.mode_fits) return false;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info) || info.dwSize.X <= 0) return false;
  g_pending.known = true;
  g_pending.column = info.dwCursorPosition.X;
  g_pending.width = info.dwSize.X;
  return true;
}

// One cell for each character: printable, below the scripts whose characters may take two.
bool OneCellEach(const std::wstring& wide) {
  for (wchar_t c : wide)
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c >= 0x1100) return false;
  return true;
}

// Gathers `wide`, known to move the cursor as the column count says; written when enough is
// pending or it has waited long enough.
void Gather(const std::wstring& wide) {
  if (g_pending.text.empty()) g_pending.since = GetTickCount64();
  g_pending.text += wide;
  if (g_pending.text.size() >= kMostPending ||
      GetTickCount64() - g_pending.since >= kLongestPendingMs)
    Flush();
}

void Advance(size_t cells) {
  g_pending.column = static_cast<int>((static_cast<size_t>(g_pending.column) + cells) %
                                      static_cast<size_t>(g_pending.width));
}

void Write(const std::wstring& wide) {
  if (Trackable() && OneCellEach(wide)) {
    Advance(wide.size());
    Gather(wide);
    return;
  }
  Unknown();
  WriteNow(wide);
}

}  // namespace

HANDLE ConsoleOutput() {
  if (g_output == nullptr) g_output = OpenConsole(L"CONOUT$");
  return g_output;
}

uint64_t ConsoleWriteCalls() { return g_write_calls; }

void ConsoleReopen() {
  Unknown();
  g_pending.mode_fits = -1;
  if (g_output != nullptr && g_output != INVALID_HANDLE_VALUE) CloseHandle(g_output);
  g_output = nullptr;
}

void ConsoleSetup() {
  static bool done = false;
  if (done) return;
  done = true;
  Unknown();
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
  Unknown();
  HANDLE out = ConsoleOutput();
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleCursorInfo(out, &cursor)) return;
  cursor.bVisible = FALSE;
  if (SetConsoleCursorInfo(out, &cursor)) g_cursor_hidden = true;
}

void ConsoleColumnOne() {
  g_returned = true;
  if (Trackable()) {
    g_pending.column = 0;
    Gather(L"\r");
    return;
  }
  COORD position;
  if (!CursorAt(&position)) return;
  position.X = 0;
  SetConsoleCursorPosition(ConsoleOutput(), position);
}

void ConsolePrint(std::string_view text) { Write(WideFromText(text)); }

void ConsoleZone() {
  if (g_pending.known) {
    Write(std::wstring(static_cast<size_t>(14 - g_pending.column % 14), L' '));
    return;
  }
  COORD position;
  int column = CursorAt(&position) ? position.X : 0;
  Write(std::wstring(static_cast<size_t>(14 - column % 14), L' '));
}

// Blanks from the cursor to the right edge, where the items written over each other at column 1
// (the selected documents) leave the tail of a longer one: the line shows the last item alone. The
// cursor stays where it is.
void ClearRestOfLine() {
  g_returned = false;
  if (g_answer != nullptr) return;
  HANDLE out = ConsoleOutput();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info) || info.dwCursorPosition.X >= info.dwSize.X) return;
  DWORD cleared = 0;
  FillConsoleOutputCharacterW(out, L' ',
                              static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                              info.dwCursorPosition, &cleared);
}

// A new line may scroll the buffer: what follows asks the console where the cursor stands.
void ConsoleNewLine() {
  Flush();
  g_pending.known = false;
  if (g_returned) ClearRestOfLine();
  WriteNow(L"\r\n");
}

void ConsoleAnswerToStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode)) return;
  Unknown();
  g_answer = out;
}

// The C library's standard output may be buffered too.
void ConsoleFlush() {
  Unknown();  // a child process may print next
  fflush(stdout);
}

bool ConsoleClose(std::string_view program) {
  ConsoleFlush();
  if (g_write_error == 0) return true;
  std::string message = std::string(program) +
                        ": write error: " + SystemErrorName(static_cast<int32_t>(g_write_error)) +
                        "\n";
  fputs(message.c_str(), stderr);
  return false;
}
