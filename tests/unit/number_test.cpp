// The number conversion over the whole shared table of number texts, plus the
// failure positions it reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "formats/number.h"
#include "tests/number_examples.h"

namespace klono {
namespace {

// Around the edges of both forms, beyond the shared table.
const test::NumberExample kEdges[] = {
    {"-2147483649", std::nullopt},
    {"00000000000000000000002147483647", 2147483647},
    {"$000000000000FFFFFFFF", -1},
    {"99999999999999999999999", std::nullopt},
    {"-$0", 0},
    {"+$1", 1},
    {"$aBcD", 0xABCD},
};

void ExpectConversion(const test::NumberExample& c) {
  SCOPED_TRACE("text \"" + c.text + "\"");
  const NumberConversion result = ConvertNumber(c.text);
  if (c.value) {
    EXPECT_EQ(result.error_position, 0);
    EXPECT_EQ(result.value, *c.value);
  } else {
    EXPECT_GT(result.error_position, 0);
    EXPECT_EQ(result.value, 0);
  }
}

TEST(NumberConversion, EveryTextOfTheTable) {
  for (const test::NumberExample& c : test::kNumberExamples) ExpectConversion(c);
  for (const test::NumberExample& c : kEdges) ExpectConversion(c);
}

TEST(NumberConversion, StatusIsThePositionOfTheFirstBadCharacter) {
  const std::pair<std::string, int> cases[] = {
      {"", 1},
      {"   ", 4},
      {"+", 2},
      {"-$", 3},
      {"5x", 2},
      {"1.5", 2},
      {"--5", 2},
      {"$-1", 2},
      {"$fg", 3},
      {"12 ", 3},
      {"\t5", 1},
      {"  x", 3},
      // Out of range: at the digit that takes it out, or past the end where
      // only a minus would have kept it in.
      {"21474836480", 11},
      {" -2147483649", 12},
      {"$100000000", 10},
      {"2147483648", 11},
  };
  for (const auto& [text, position] : cases) {
    SCOPED_TRACE("text \"" + text + "\"");
    EXPECT_EQ(ConvertNumber(text).error_position, position);
  }
}

TEST(NumberConversion, TheLongestTextTheIntakeReads) {
  EXPECT_EQ(ConvertNumber(std::string(254, ' ') + "7").value, 7);
  EXPECT_EQ(ConvertNumber(std::string(255, '0')).error_position, 0);
  EXPECT_EQ(ConvertNumber("-$" + std::string(244, '0') + "80000000").value, -2147483647 - 1);
}

}  // namespace
}  // namespace klono
