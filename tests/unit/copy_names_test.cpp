// Base names and copy names.
#include <gtest/gtest.h>

#include "module/copy_names.h"

namespace klono {
namespace {

TEST(CopyNames, FirstCopyOfEachInputName) {
  const std::pair<const char*, const char*> cases[] = {
      {"TEST.MDL", "TEST.001"},
      {"LONGNAME1.MDL", "LONGNAME.001"},
      {"TEST", "TEST.001"},
      {"VERYLONGNAME", "VERYLONG.001"},
      {"A.B.MDL", "A.001"},
      {".MDL", ".001"},
      {"SUB/TEST.MDL", "SUB/TEST.001"},
      {"/MDL/TEST.MDL", "/MDL/TES.001"},
      {"SUB.DIR/TEST.MDL", "SUB.001"},
      {"../TEST.MDL", ".001"},
      {"test.mdl", "test.001"},
      {"", ".001"},
      {"12345678", "12345678.001"},
  };
  for (const auto& [input, first] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(CopyName(BaseName(input), 1), first);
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

}  // namespace
}  // namespace klono
