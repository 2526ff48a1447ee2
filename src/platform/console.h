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
// Ends the console's output for good: pushes out whatever is pending and tells whether all of it
// was written. When not, the error stream gets "<program>: write error: <the system's reason>".
bool ConsoleClose(std::string_view program);
