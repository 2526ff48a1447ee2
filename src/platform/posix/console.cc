#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page_conversion.h"
#include "platform/control_character.h"
#include "platform/posix/native.h"

namespace {

// The run's thread's alone (console.h); the exit handler reads g_cursor_hidden once that thread
// has returned.
bool g_terminal = false;
bool g_cursor_hidden = false;
size_t g_column = 0;  // 0-based column of the cursor, counted in characters of the code page

void Emit(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void ShowCursor() {
  if (!g_cursor_hidden) return;
  Emit("\x1b[?25h");
  std::fflush(stdout);
}

// Text from outside (the name of a file) may hold control characters. Each shows as "?", on a
// terminal and in a log alike, so that no escape sequence or line break of a name reaches the
// screen: the C0 controls and DEL, and in the UTF-8 output the C1 controls (U+0080 to U+009F),
// which some terminals obey as well. The console's own line breaks and escapes do not pass here.
void EmitPrintable(std::string_view utf8) {
  std::string shown;
  size_t done = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    size_t length = ControlCharacterLength(utf8.substr(i));
    if (length == 0) continue;
    shown.append(utf8, done, i - done).append("?");
    i += length - 1;
    done = i + 1;
  }
  if (done == 0) return Emit(utf8);
  shown.append(utf8, done);
  Emit(shown);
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
  std::atexit(ShowCursor);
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
    EmitPrintable(text);  // the same bytes in every code page and in UTF-8
  } else {
    EmitPrintable(TextToSystem(text));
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

// A write that failed earlier left its mark on the stream; closing writes what is pending (and
// reports what a full disk or a closed descriptor did to it).
bool ConsoleClose(std::string_view program) {
  bool failed = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0) failed = true;
  if (!failed) return true;
  int code = errno;
  std::string message = std::string(program) + ": write error";
  if (code != 0) message.append(": ").append(std::strerror(code));
  message += "\n";
  std::fputs(message.c_str(), stderr);
  return false;
}

void ConsoleAnswerToStandardOutput() {}
