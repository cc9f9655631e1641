// The console's colour sequences and what it shows for a byte.
#include <gtest/gtest.h>

#include "app/console.h"

namespace klono {
namespace {

TEST(Console, PaletteColoursBecomeAnsiColours) {
  EXPECT_EQ(AttributeSequence(kLightGrey, kBlack), "\x1b[37;40m");
  EXPECT_EQ(AttributeSequence(kWhite, kRed), "\x1b[97;41m");
  // Blue and red, cyan and brown swap places between the two orders.
  EXPECT_EQ(AttributeSequence(1, 1), "\x1b[34;44m");
  EXPECT_EQ(AttributeSequence(12, 6), "\x1b[91;43m");
  EXPECT_EQ(AttributeSequence(8, 3), "\x1b[90;46m");
}

TEST(Console, ControlBytesAreShownNotObeyed) {
  EXPECT_EQ(DisplayByte('A'), 'A');
  EXPECT_EQ(DisplayByte(' '), ' ');
  EXPECT_EQ(DisplayByte('~'), '~');
  EXPECT_EQ(DisplayByte('\x1b'), '?');
  EXPECT_EQ(DisplayByte('\r'), '?');
  EXPECT_EQ(DisplayByte('\0'), '?');
  EXPECT_EQ(DisplayByte('\x7f'), '?');
  EXPECT_EQ(DisplayByte('\xc3'), '\xc3');
}

}  // namespace
}  // namespace klono
