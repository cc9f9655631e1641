// The number conversion over the whole table of worked examples, plus the
// failure positions it reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/number.h"

namespace klono {
namespace {

struct Case {
  std::string text;
  std::optional<std::int32_t> value;  // nothing: the conversion fails
};

const Case kWorkedExamples[] = {
    {"5", 5},
    {"+5", 5},
    {"005", 5},
    {"$5", 5},
    {"255", 255},
    {"$ff", 255},
    {"$FF", 255},
    {"$0000000FF", 255},
    {"256", 256},
    {"$100", 256},
    {"0", 0},
    {"-0", 0},
    {"+0", 0},
    {"$0", 0},
    {"-5", -5},
    {"2147483647", 2147483647},
    {"$7FFFFFFF", 2147483647},
    {"-$80000001", 2147483647},
    {"2147483648", std::nullopt},
    {"4000000000", std::nullopt},
    {"-2147483648", -2147483647 - 1},
    {"$80000000", -2147483647 - 1},
    {"$FFFFFFFF", -1},
    {"-$FFFFFFFF", 1},
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"-$", std::nullopt},
    {"5x", std::nullopt},
    {"300x", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
    {"0x10", std::nullopt},
    {"FF", std::nullopt},
    {"--5", std::nullopt},
    {"+-5", std::nullopt},
    {"$-1", std::nullopt},
    {"$fg", std::nullopt},
    {"  12", 12},
    {"12 ", std::nullopt},
    {"\t5", std::nullopt},
    // Around the edges of both forms.
    {"-2147483649", std::nullopt},
    {"00000000000000000000002147483647", 2147483647},
    {"$000000000000FFFFFFFF", -1},
    {"99999999999999999999999", std::nullopt},
    {"-$0", 0},
    {"+$1", 1},
    {"$aBcD", 0xABCD},
};

TEST(NumberConversion, WorkedExamples) {
  for (const Case& c : kWorkedExamples) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const NumberConversion result = ConvertNumber(c.text);
    if (c.value) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.value, *c.value);
    } else {
      EXPECT_GT(result.status, 0);
      EXPECT_EQ(result.value, 0);
    }
  }
}

TEST(NumberConversion, StatusIsThePositionOfTheFirstBadCharacter) {
  const std::pair<std::string, int> cases[] = {
      {"", 1},    {"   ", 4}, {"+", 2},   {"-$", 3},  {"5x", 2},  {"1.5", 2},
      {"--5", 2}, {"$-1", 2}, {"$fg", 3}, {"12 ", 3}, {"\t5", 1}, {"  x", 3},
  };
  for (const auto& [text, position] : cases) {
    SCOPED_TRACE("text \"" + text + "\"");
    EXPECT_EQ(ConvertNumber(text).status, position);
  }
}

TEST(NumberConversion, TheLongestTextTheIntakeReads) {
  EXPECT_EQ(ConvertNumber(std::string(254, ' ') + "7").value, 7);
  EXPECT_EQ(ConvertNumber(std::string(255, '0')).status, 0);
  EXPECT_EQ(ConvertNumber("-$" + std::string(244, '0') + "80000000").value, -2147483647 - 1);
}

}  // namespace
}  // namespace klono
