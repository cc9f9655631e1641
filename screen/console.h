// The console: every line the program shows, in colour, on the controlling
// terminal (standard error where there is none). Never standard output.
#pragma once

#include <string_view>

#include "formats/display_cell.h"
#include "system/breaks.h"

namespace klono {

// Colours of the 16-colour text palette used by the program; the sequences
// that select them are system/terminal.h's.
inline constexpr int kBlack = 0;
inline constexpr int kRed = 4;
inline constexpr int kLightGrey = 7;
inline constexpr int kWhite = 15;

// Finds the screen, measures its width and arms the break key; where that
// fails, leaves its error pending (system/breaks.h) and the terminal alone.
void ConsoleStart();

// Starts the console on fd, a terminal width (> 0) columns wide, writing colours
// only when colours is true and names in charset. ConsoleStart uses it; so
// can a test.
void ConsoleStartOn(int fd, int width, bool colours, Charset charset);

// Replace one half of the current attribute: background 0-7, foreground 0-15.
void SetBackground(int colour);
void SetForeground(int colour);

// Writes text in the current attribute and ends the line; never stops the
// program. A break that ends a write that waits gives up the rest of the
// line and every later line, noted for the break check after the line
// (stops/io_check.h).
void WriteLine(std::string_view text);

// The console's part of every stop: "^C" on a line of its own when
// break_key (the keys typed ahead discarded first), as far as wait_end lets
// it wait, then the terminal's own colours and an erase of the rest of the
// line, which wait for nothing. A screen that may block where nothing may
// wait gets neither.
void ConsoleFinish(WaitEnd wait_end, bool break_key);

}  // namespace klono
