// What the screen is given for the text of a line, one cell at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klono {

struct DisplayCell {
  std::string_view shown;  // the bytes that go to the terminal for this character
  std::size_t consumed;    // how many bytes of the text it stands for
  int columns;             // 1 or 2; 0 for a mark that joins the character before it
};

// The first character of text as the locale's character type (LC_CTYPE)
// has it. In a UTF-8 locale a printable character is shown as itself, in
// the columns the C library gives it (wcwidth), a mark of no width only
// where the library classes it as combining; any other (C0 and C1 controls,
// DEL, what the library calls unprintable, zero-width format characters) is
// one "?", and so is each byte that is not part of a valid UTF-8 character.
// In any other locale every byte that is not printable ASCII is a "?" of
// its own, so that no byte of a name acts on an 8-bit terminal.
// REQUIRES: text is not empty.
DisplayCell NextDisplayCell(std::string_view text);

// text cell by cell as NextDisplayCell shows it: what a terminal is given
// for a name that must be shown, never obeyed.
std::string ShownText(std::string_view text);

}  // namespace klono
