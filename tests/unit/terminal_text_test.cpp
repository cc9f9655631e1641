// What the terminal is sent: the attribute sequences, the cells shown for
// the bytes of a name, and whether a locale's name says UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "formats/display_cell.h"
#include "screen/console.h"
#include "system/terminal.h"

namespace klono {
namespace {

TEST(TerminalText, EachAttributeIsSelectedWhole) {
  // Reset first, so that bold, underline or reverse video in force before
  // the run do not carry into it; red is ANSI 1, not the palette's 4.
  EXPECT_EQ(AttributeSequence(kLightGrey, kBlack), "\x1b[0;37;40m");
  EXPECT_EQ(AttributeSequence(kWhite, kRed), "\x1b[0;97;41m");
}

// Shows text cell by cell, as the console does, with cells joined by "|"
// and the columns of each that does not take one after a ":".
std::string Cells(std::string_view text, Charset charset) {
  std::string shown;
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text, charset);
    if (!shown.empty()) shown += '|';
    shown += cell.shown;
    if (cell.columns != 1) {
      shown += ':';
      shown += static_cast<char>('0' + cell.columns);
    }
    text.remove_prefix(cell.consumed);
  }
  return shown;
}

TEST(TerminalText, NamesAreShownAsTheCharsetHasThemNeverObeyed) {
  const struct {
    const char* text;
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {"A.MDL", "A|.|M|D|L", "A|.|M|D|L"},
      {"\x1b[2J", "?|[|2|J", "?|[|2|J"},  // C0 controls and DEL
      {"\r\n\t\x7f", "?|?|?|?", "?|?|?|?"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9|t|\xc3\xa9", "?|?|t|?|?"},
      {"\xce\xb1\xd0\x96", "\xce\xb1|\xd0\x96", "?|?|?|?"},  // Greek, Cyrillic
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5:2|\xe6\x9c\xac:2", "?|?|?|?|?|?"},  // 日本
      {"\xed\x95\x9c", "\xed\x95\x9c:2", "?|?|?"},                                   // Hangul
      {"\xd7\xa9\xd9\x84", "\xd7\xa9|\xd9\x84", "?|?|?|?"},  // Hebrew, Arabic
      {"e\xcc\x81", "e|\xcc\x81:0", "e|?|?"},                // a combining accent joins the e
      {"\xe0\xb8\x81\xe0\xb8\xb4", "\xe0\xb8\x81|\xe0\xb8\xb4:0", "?|?|?|?|?|?"},  // Thai
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80:2", "?|?|?|?"},  // an emoji, two columns wide
      {"\xc2\x9b"
       "2J",
       "?|2|J", "?|?|2|J"},  // C1 CSI in UTF-8: one cell in UTF-8
      {"\x9b"
       "2J",
       "?|2|J", "?|2|J"},  // C1 CSI as a raw byte
      {"\xc3", "?", "?"},  // a character cut short
      {"\xc3(", "?|(", "?|("},
      {"\xe2\x82", "?|?", "?|?"},
      {"\xc0\xaf", "?|?", "?|?"},                  // overlong '/'
      {"\xe0\x80\xaf", "?|?|?", "?|?|?"},          // overlong '/', in three bytes
      {"\xf0\x80\x80\xaf", "?|?|?|?", "?|?|?|?"},  // and in four
      {"\xed\xa0\x80", "?|?|?", "?|?|?"},          // a surrogate
      {"\xf4\x90\x80\x80", "?|?|?|?", "?|?|?|?"},  // past U+10FFFF
      {"\xe2\x80\xae", "?", "?|?|?"},  // right-to-left override: an instruction, not text
      {"\xe2\x80\x8b", "?", "?|?|?"},  // zero width space
      {"\xe2\x80\xa8", "?", "?|?|?"},  // line separator
      {"\xee\x80\x80", "?", "?|?|?"},  // private use: what it draws is the font's
      {"\xcd\xb8", "?", "?|?"},        // unassigned (U+0378)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cells(c.text, Charset::kUtf8), c.utf8) << "UTF-8: " << c.text;
    EXPECT_EQ(Cells(c.text, Charset::kAscii), c.ascii) << "ASCII: " << c.text;
  }
}

TEST(TerminalText, ALocaleNameSaysWhetherItIsUtf8) {
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {
      {"C.UTF-8", true},
      {"en_US.UTF-8", true},
      {"de_DE.utf8", true},
      {"sr_RS.UTF-8@latin", true},
      {"fr_FR.Utf-8", true},
      {"C", false},
      {"POSIX", false},
      {"en_US", false},
      {"en_US.ISO-8859-1", false},
      {"en_US.ETF-8", false},
      {"ja_JP.eucJP", false},
      {"UTF-8", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleNameIsUtf8(c.name), c.utf8) << c.name;
}

}  // namespace
}  // namespace klono
