// What the screen is given for the text of a line, one cell at a time, in
// the character set the user's terminal takes (system/user_charset.h asks
// which).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klono {

// The character set names are shown in: UTF-8, or one of which only
// printable ASCII is known.
enum class Charset { kAscii, kUtf8 };

// Whether a locale's name asks for UTF-8: its codeset, after the first
// ".", is "UTF-8" or "utf8" in either case ("C.UTF-8", "de_DE.utf8@euro").
bool LocaleNameIsUtf8(std::string_view name);

struct DisplayCell {
  std::string_view shown;  // the bytes that go to the terminal for this character
  std::size_t consumed;    // how many bytes of the text it stands for
  int columns;             // 1 or 2; 0 for a mark that joins the character before it
};

// The first character of text as charset shows it: a printable one as
// itself, in the columns Unicode gives it (a combining mark in none), any
// other, and each byte of invalid UTF-8, as "?"; in ASCII each byte that is
// not printable ASCII is a "?" of its own.
// REQUIRES: text is not empty.
DisplayCell NextDisplayCell(std::string_view text, Charset charset);

// text cell by cell as NextDisplayCell shows it: what a terminal is given
// for a name that must be shown, never obeyed.
std::string ShownText(std::string_view text, Charset charset);

}  // namespace klono
