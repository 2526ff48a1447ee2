#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/code_page_conversion.h"

namespace {

bool g_terminal = false;
bool g_cursor_hidden = false;
size_t g_column = 0;  // 0-based column of the cursor, counted in characters of the code page

void Emit(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void ShowCursor() {
  if (!g_cursor_hidden) return;
  Emit("\x1b[?25h");
  std::fflush(stdout);
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void ConsoleSetup() {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  g_terminal = isatty(STDOUT_FILENO) == 1;
  g_column = 0;
}

void ConsoleHideCursor() {
  if (!g_terminal || g_cursor_hidden) return;
  Emit("\x1b[?25l");
  if (!g_cursor_hidden) std::atexit(ShowCursor);
  g_cursor_hidden = true;
}

void ConsoleColumnOne() {
  if (g_terminal) {
    Emit("\r");
  } else if (g_column != 0) {
    Emit("\n");  // a log gets one line per item
  }
  g_column = 0;
}

void ConsolePrint(std::string_view text) {
  if (IsAscii(text)) {
    Emit(text);  // the same bytes in every code page and in UTF-8
  } else {
    Emit(TextToSystem(text));
  }
  g_column += text.size();
  if (g_terminal) std::fflush(stdout);
}

void ConsoleZone() { ConsolePrint(std::string(14 - g_column % 14, ' ')); }

void ConsoleNewLine() {
  Emit("\n");
  g_column = 0;
  if (g_terminal) std::fflush(stdout);
}

void ConsoleFlush() { std::fflush(stdout); }
