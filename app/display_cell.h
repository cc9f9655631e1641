// What the screen is given for the text of a line, one cell at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace klono {

struct DisplayCell {
  std::string_view shown;  // the bytes that go to the terminal for this cell
  std::size_t consumed;    // how many bytes of the text the cell stands for
};

// The first cell of text: a printable ASCII byte, or a whole UTF-8
// character known to take exactly one column, as it is; anything else the
// terminal might act on or show in another width (C0 and C1 controls, DEL,
// a byte that is not valid UTF-8, a character outside those known ranges)
// as "?", one byte of the text at a time for bytes that are not valid UTF-8.
// REQUIRES: text is not empty.
DisplayCell NextDisplayCell(std::string_view text);

}  // namespace klono
