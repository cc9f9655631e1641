// The console's attribute sequences and the cells it shows for the bytes of
// a name.
#include <gtest/gtest.h>

#include "app/console.h"
#include "app/display_cell.h"

namespace klono {
namespace {

TEST(Console, EachAttributeIsSelectedWhole) {
  // Reset first, so that bold, underline or reverse video in force before
  // the run do not carry into it; red is ANSI 1, not the palette's 4.
  EXPECT_EQ(AttributeSequence(kLightGrey, kBlack), "\x1b[0;37;40m");
  EXPECT_EQ(AttributeSequence(kWhite, kRed), "\x1b[0;97;41m");
}

// Shows text cell by cell, as the console does, with cells joined by "|".
std::string Cells(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text);
    if (!shown.empty()) shown += '|';
    shown += cell.shown;
    text.remove_prefix(cell.consumed);
  }
  return shown;
}

TEST(Console, NamesAreShownNeverObeyed) {
  const struct {
    const char* text;
    const char* cells;
  } cases[] = {
      {"A.MDL", "A|.|M|D|L"},
      {"\x1b[2J", "?|[|2|J"},  // C0 controls and DEL
      {"\r\n\t\x7f", "?|?|?|?"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9|t|\xc3\xa9"},  // é is one column
      {"\xc2\x9b"
       "2J",
       "?|2|J"},  // C1 CSI in UTF-8: one cell
      {"\x9b"
       "2J",
       "?|2|J"},      // C1 CSI as a raw byte
      {"\xc3", "?"},  // a character cut short
      {"\xc3(", "?|("},
      {"\xe2\x82", "?|?"},
      {"\xc0\xaf", "?|?"},               // overlong '/'
      {"\xed\xa0\x80", "?|?|?"},         // a surrogate
      {"\xf4\x90\x80\x80", "?|?|?|?"},   // past U+10FFFF
      {"\xe2\x94\x80", "\xe2\x94\x80"},  // box drawing: one column
      {"\xe6\x97\xa5", "?"},             // wide: one '?' for the character
      {"\xe2\x97\xbe", "?"},             // a wide square among the narrow ones
      {"\xcc\x81", "?"},                 // a combining mark
      {"\xe2\x80\x8b", "?"},             // zero width space
      {"\xf0\x9f\x98\x80", "?"},         // an emoji, two columns wide
  };
  for (const auto& c : cases) EXPECT_EQ(Cells(c.text), c.cells) << c.text;
}

}  // namespace
}  // namespace klono
