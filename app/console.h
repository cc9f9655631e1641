// The console: every line the program shows, in colour, on the controlling
// terminal (standard error where there is none). Never standard output.
#pragma once

#include <string_view>

#include "app/display_cell.h"

namespace klono {

// Colours of the 16-colour text palette used by the program; the sequences
// that select them are app/terminal.h's.
inline constexpr int kBlack = 0;
inline constexpr int kRed = 4;
inline constexpr int kLightGrey = 7;
inline constexpr int kWhite = 15;

// Finds the screen, measures its width and arms the break key.
void ConsoleStart();

// Starts the console on fd, a terminal width columns wide, writing colours
// only when colours is true and names in charset. ConsoleStart uses it; so
// can a test.
void ConsoleStartOn(int fd, int width, bool colours, Charset charset);

// Replace one half of the current attribute: background 0-7, foreground 0-15.
void SetBackground(int colour);
void SetForeground(int colour);

// Writes text in the current attribute and ends the line; acts on the break
// key once the line is on the screen.
void WriteLine(std::string_view text);

// Part of every stop, and never a stop itself: puts waiting text on the
// screen, writes "^C" when the break key was pressed and not yet acted on,
// then gives the terminal its own colours. Returns whether it wrote "^C":
// the break key's stop then takes over the stop under way (see
// StopSequence in fatal/stop.cpp).
[[nodiscard]] bool ConsoleFinishEchoedBreakKey();

}  // namespace klono
