// Base names and copy names.
#include <gtest/gtest.h>

#include "formats/copy_names.h"
#include "tests/copy_name_examples.h"

namespace klono {
namespace {

TEST(CopyNames, FirstCopyOfEachInputName) {
  for (const test::CopyNameExample& example : test::kCopyNameExamples) {
    SCOPED_TRACE(example.module);
    EXPECT_EQ(CopyName(BaseName(example.module), 1), example.first_copy);
  }
}

TEST(CopyNames, NumbersAreThreeDigits) {
  const std::pair<unsigned, const char*> cases[] = {
      {1, "T.001"}, {9, "T.009"}, {10, "T.010"}, {99, "T.099"}, {100, "T.100"}, {255, "T.255"},
  };
  for (const auto& [k, name] : cases) EXPECT_EQ(CopyName("T", k), name);
}

TEST(CopyNames, BaseNameKeepsBytesAsTheyAre) {
  EXPECT_EQ(BaseName("caf\xC3\xA9.MDL"), "caf\xC3\xA9");
  EXPECT_EQ(BaseName(std::string("a\0b.MDL", 7)), std::string("a\0b", 3));
}

TEST(CopyNames, TheBaseNameIsEightCharactersNeverPartOfOne) {
  // Characters as a reader sees them: grapheme clusters.
  const std::pair<const char*, const char*> cases[] = {
      {"a\xC3\xA1\xC3\xA1\xC3\xA1\xC3\xA1.MDL", "a\xC3\xA1\xC3\xA1\xC3\xA1\xC3\xA1"},  // aáááá
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // nine é, eight kept
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xA7\xE3"
       "\x81\x99"
       "\xE3\x82\x88.MDL",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xA7\xE3"
       "\x81\x99"},  // 日本語の名前ですよ
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
       "\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
       "\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},  // four-byte characters
      // The first and the last code points of plane 16: one character
      // each; past the last, no character, each byte one.
      {"\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x8F\xBF\xBF\xF4\x8F"
       "\xBF\xBF\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF",
       "\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x8F\xBF\xBF\xF4\x8F"
       "\xBF\xBF\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"\xF4\x90\x80\x80"
       "abcdefg",
       "\xF4\x90\x80\x80"
       "abcd"},
      // A byte that is not part of a valid character counts as one.
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
      {"abcdefg\xC3", "abcdefg\xC3"},
      {"abcdefg\xC3\xA9X", "abcdefg\xC3\xA9"},
      {"\xC3\xA9\xC3"
       "abcdefgh",
       "\xC3\xA9\xC3"
       "abcdef"},
      {"ABCDEFGHIJ", "ABCDEFGH"},
      // A mark after a byte that is not UTF-8 has no letter to join: it is
      // a character of its own.
      {"\xFF\xCC\x81"
       "123456X",
       "\xFF\xCC\x81"
       "123456"},
      // After one, a flag is still one character.
      {"\xFF\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
       "123456X",
       "\xFF\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
       "123456"},
      // Marks stay with their letter however many (e with three accents).
      {"1234567e\xCC\x81\xCC\x81\xCC\x81X", "1234567e\xCC\x81\xCC\x81\xCC\x81"},
  };
  for (const auto& [input, base] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(BaseName(input), base);
  }
}

}  // namespace
}  // namespace klono
