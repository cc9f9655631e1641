// The console: every line the program shows, in colour, on the controlling
// terminal (standard error where there is none). Never standard output.
#pragma once

#include <string>
#include <string_view>

namespace klono {

// Colours of the 16-colour text palette used by the program.
inline constexpr int kBlack = 0;
inline constexpr int kRed = 4;
inline constexpr int kLightGrey = 7;
inline constexpr int kWhite = 15;

// Finds the screen, measures its width and arms the break key.
void ConsoleStart();

// Replace one half of the current attribute: background 0-7, foreground 0-15.
void SetBackground(int colour);
void SetForeground(int colour);

// Writes text in the current attribute and ends the line; acts on the break
// key once the line is on the screen.
void WriteLine(std::string_view text);

// Step 2 of every stop: puts waiting text on the screen, then acts on the
// break key.
void ConsoleFinish();

// The escape sequence that selects a palette foreground and background.
std::string AttributeSequence(int foreground, int background);

// The byte the screen is given for a byte of text: control bytes would be
// acted on by the terminal rather than shown, so they become '?'.
char DisplayByte(char byte);

}  // namespace klono
