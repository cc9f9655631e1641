// The terminal: where the console's lines go, every escape sequence the
// program sends it, and its modes while the run has it. The console decides
// what to show and when; the break handling asks this file to put the
// terminal back when a signal stops or ends the run.
#pragma once

#include <string>
#include <string_view>

namespace klono {

// The terminal's own colours (SGR 0), and an erase of the rest of the line
// in them (EL).
inline constexpr std::string_view kTerminalColours = "\x1b[0m";
inline constexpr std::string_view kEraseLine = "\x1b[K";

// The escape sequence that selects exactly this attribute: every other
// attribute (bold, underline, reverse video) off, then the two colours.
// REQUIRES: foreground 0-15, background 0-7.
std::string AttributeSequence(int foreground, int background);

// The width of a screen that reports none.
inline constexpr int kDefaultColumns = 80;

struct ScreenOpening {
  int fd;             // where the console writes
  bool non_blocking;  // fd is the run's own opening, written without blocking
  bool terminal;      // fd is a terminal
  int width;          // its columns, 80 where it reports none
};

// The controlling terminal, opened by its own device node where one can be
// found; without one, the run's own opening of what standard error leads
// to where that is a character device (a terminal, /dev/null too) or a FIFO
// or pipe, else standard error.
ScreenOpening OpenScreen();

// On a terminal the run has in the foreground and that no other run has
// taken (an advisory lock on its device node), saves its modes and sets the
// run's: no key echoed, written output not flushed when the break key is
// pressed. colours_fd is where a signal's colour reset goes (-1 for none).
// REQUIRES: the handlers are installed (system/breaks.h), without failure.
void TakeTerminal(int terminal_fd, int colours_fd);

// Discards the keystrokes waiting on the terminal the run has.
void DiscardTypeAhead();

// Gives the terminal back: its modes as they were found and its lock free.
void GiveTerminalBack();

// Says whether the output that went to the screen last ended in its last
// column, where an erase of the rest of the line would erase a character.
void NoteCursorInLastColumn(bool last_column);

// The same for a signal that stops or ends the run, with the terminal's
// own colours first and the rest of the line erased in them, as every stop
// ends; nothing here waits for the terminal: what it cannot take at once is
// given up. Async-signal-safe.
void ResetTerminal();

// Continued after a stop: takes the terminal again where it is free, or
// sets the run's modes again after a stop the run did not see (SIGSTOP).
// Async-signal-safe.
void RetakeTerminal();

}  // namespace klono
