// The job's console. Texts are bytes in the conversion code page. One per process, and the run's
// thread's alone: set up once before the run, then printed to by that thread only (the selection's
// readers hand their results to it), so its state (the column, the hidden cursor) takes no lock.
#pragma once

#include <string_view>

// Set up once before the run: interrupts swallowed, raw input, light grey on black.
void ConsoleSetup();
void ConsoleHideCursor();
// Moves the cursor to column 1 of the current line.
void ConsoleColumnOne();
void ConsolePrint(std::string_view text);
// The zone separator: blanks up to the next 14-column stop (14 when the cursor stands on one).
void ConsoleZone();
void ConsoleNewLine();
// The text, then a new line.
inline void ConsolePrintLine(std::string_view text) {
  ConsolePrint(text);
  ConsoleNewLine();
}
// Pushes out whatever is pending, before a child process shares the console.
void ConsoleFlush();
// For an answer to the command line (--version, --help): on Windows, where standard output is not
// a console (a file, a pipe), what is printed goes there, in the OEM code page with CR LF, as the
// system's own tools write; a console keeps getting it in its screen buffer. On POSIX everything
// printed goes to standard output already.
void ConsoleAnswerToStandardOutput();
// Ends the console's output for good: pushes out whatever is pending and tells whether all of it
// was written. When not, the error stream gets "<program>: write error: <the system's reason>".
bool ConsoleClose(std::string_view program);
