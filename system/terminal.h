// The terminal: where the console's lines go, the escape sequences the
// program sends it, and its modes while the program has it.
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
  bool non_blocking;  // fd is the program's own opening, written without blocking
  bool is_terminal;   // fd is a terminal
  int width;          // its columns, 80 where it reports none
};

// The controlling terminal, opened by its own device node where one can be
// found; without one, an opening of its own of what standard error leads
// to where that is a character device (a terminal, /dev/null too) or a FIFO
// or pipe, else standard error.
ScreenOpening OpenScreen();

// On fd, a terminal in the foreground that no other klono has taken (an
// advisory lock on its device node), saves its modes and sets the
// program's: no key echoed, written output not flushed when the break key
// is pressed. reset_fd is where a signal's colour reset goes (-1 for none).
// REQUIRES: the handlers are installed (system/breaks.h), without failure.
void TakeTerminal(int fd, int reset_fd);

// Discards the keystrokes waiting on the terminal taken.
void DiscardTypeAhead();

// Gives the terminal back: its modes as they were found and its lock free.
void GiveTerminalBack();

// Says whether the output that went to the screen last ended in its last
// column, where an erase of the rest of the line would erase a character.
void NoteCursorInLastColumn(bool last_column);

// GiveTerminalBack for a signal handler, after the terminal's own colours
// and, where the cursor is not in the last column, an erase of the rest of
// the line in them; what the terminal cannot take at once is given up.
// Async-signal-safe.
void GiveTerminalBackAtSignal();

// Continued after a stop: takes the terminal again where it is free, or
// sets the program's modes again after a stop it did not see (SIGSTOP).
// Async-signal-safe.
void RetakeTerminal();

}  // namespace klono
