// What the console writes to standard output, on a real pseudo-terminal and on a pipe.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/code_page.h"

namespace {

// Runs `print` with standard output on a terminal or a pipe; returns the bytes that came out.
std::string Printed(bool terminal, const std::function<void()>& print) {
  std::fflush(stdout);
  int reader = -1, writer = -1;
  if (terminal) {
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(reader, 0);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return "no terminal";
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
    termios mode;
    tcgetattr(writer, &mode);
    cfmakeraw(&mode);  // the bytes as written, no line discipline
    tcsetattr(writer, TCSANOW, &mode);
  } else {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    reader = ends[0];
    writer = ends[1];
  }
  int saved = dup(STDOUT_FILENO);
  dup2(writer, STDOUT_FILENO);
  close(writer);
  ConsoleSetup();
  print();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ConsoleSetup();
  // Every writer is closed now: the reader drains what is there, then sees the end (or EIO).
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = read(reader, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(reader);
  return out;
}

TEST(PosixConsole, ControlCharactersOfATextShowAsQuestionMarks) {
  SetConversionCodePage(CodePage::kOem);
  // A document name that would set the window title and clear the screen, with a line break,
  // DEL and a letter of code page 850 (0x87, c with cedilla).
  const std::string name = "/d/\x1b]0;PWN\x07\x1b[2J\r\n\x7f\x87.xml";
  for (bool terminal : {true, false}) {
    std::string out = Printed(terminal, [&] {
      ConsoleColumnOne();
      ConsolePrint(name);
      ConsoleZone();
      ConsoleNewLine();
    });
    std::string shown = "/d/?]0;PWN??[2J???\xc3\xa7.xml";
    // The zone pads from the column of the text as given: one column per character.
    std::string zone(14 - name.size() % 14, ' ');
    EXPECT_EQ(out, (terminal ? "\r" : "") + shown + zone + "\n") << terminal;
  }
  SetConversionCodePage(CodePage::kAnsi);
}

}  // namespace
