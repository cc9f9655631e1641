// Number texts and what the conversion makes of each, one table shared by
// the unit test of the conversion and the end-to-end test of both arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klono::test {

struct NumberExample {
  std::string text;
  std::optional<std::int32_t> value;  // nothing: the conversion fails
};

inline const NumberExample kNumberExamples[] = {
    {"5", 5},
    {"9", 9},
    {"19", 19},
    {"1234567890", 1234567890},
    {"$9", 9},
    {"$19", 25},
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
};

}  // namespace klono::test
