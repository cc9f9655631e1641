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

// Writes text in the current attribute and ends the line, and returns: it
// never stops the run. A break that ends a write that waits gives up the
// rest of the line and every later line of the run, and is noted for the
// break check that follows every line (stops/io_check.h).
void WriteLine(std::string_view text);

// The console's part of every stop: writes "^C" on a line of its own when
// break_key (the keys typed ahead discarded first), as much as wait_end lets
// wait (kNoWait: what the screen cannot take at once is given up), then
// gives the terminal its own colours and erases the rest of the line in
// them. A screen that may block where nothing may wait gets neither; one
// whose lines a break gave up gets the colours, which never wait, but no
// "^C". Never stops anything; the stop decides both (stops/stop.cpp).
void ConsoleFinish(WaitEnd wait_end, bool break_key);

}  // namespace klono
