// klono-dump's rows.
#include <gtest/gtest.h>

#include "formats/record.h"
#include "tools/dump_format.h"

namespace klono {
namespace {

// The record's bytes count up from 0, so each printed byte tells its own position: 14 is byte 20
// and 19 is byte 25. Bytes 21 to 24, overwritten by the offset, are shown only as the decimal -20.
TEST(DumpFormat, RowShowsNumberOffsetAndOtherBytes) {
  unsigned char record[kRecordSize];
  for (int i = 0; i < 26; ++i) record[i] = static_cast<unsigned char>(i);
  StoreOffset(record, -20);
  const std::string row = DumpRow(7, record);
  EXPECT_EQ(row, "       7          -20  00010203 04050607 08090A0B 0C0D0E0F 10111213 14  19");
  // The header's "25" stands over byte 25.
  EXPECT_EQ(DumpHeader().rfind("25"), row.rfind("19"));
  // The widest row, of the most records a module past 200 GB has and the
  // lowest offset, still fits a screen of 80 columns, in the same columns.
  StoreOffset(record, -2147483647 - 1);
  // Eight digits fill the number column and the lowest offset's eleven characters fill the offset
  // column, so a wider field would show up as a moved last byte.
  const std::string widest = DumpRow(99999999, record);
  EXPECT_LE(widest.size(), 80u) << widest;
  EXPECT_EQ(widest.rfind("19"), row.rfind("19")) << widest;
}

// The difference is the second offset minus the first, 600 - 500 = 100. In row 3 both the offset
// and byte 25 differ, and the row says only "bytes". A null second record puts dashes in place of
// its offset and the difference.
TEST(DumpFormat, ComparisonNamesWhatDiffers) {
  unsigned char a[kRecordSize] = {};
  unsigned char b[kRecordSize] = {};
  StoreOffset(a, 500);
  StoreOffset(b, 500);
  EXPECT_EQ(CompareRow(1, a, b), "       1          500          500            0");
  StoreOffset(b, 600);
  EXPECT_EQ(CompareRow(2, a, b), "       2          500          600          100  offset");
  b[25] = 1;
  EXPECT_EQ(CompareRow(3, a, b), "       3          500          600          100  bytes");
  EXPECT_EQ(CompareRow(4, a, nullptr), "       4          500            -            -  record");
}

TEST(DumpFormat, BytesBesideTheOffsetAreCompared) {
  // The offset is bytes 21 to 24: a byte on either side of it that differs
  // is said, in the row, the summary and the check of a copy.
  for (const std::size_t byte : {std::size_t{0}, std::size_t{20}, std::size_t{25}}) {
    SCOPED_TRACE(byte);
    unsigned char a[kRecordSize] = {};
    unsigned char b[kRecordSize] = {};
    StoreOffset(a, 500);
    StoreOffset(b, 600);
    b[byte] = 1;
    EXPECT_EQ(CompareRow(1, a, b), "       1          500          600          100  bytes");
    ComparisonSummary summary;
    AddToSummary(summary, a, b);
    EXPECT_EQ(SummaryLine(summary), "1 record compared, 1 differ, not in the offsets alone");
    EXPECT_EQ(ShiftVerdict(100, 1, a, b, "C"), "C: record 1: bytes other than the offset differ");
  }
}

TEST(DumpFormat, AShiftCheckNeverWrapsAtThirtyTwoBits) {
  // A copy whose offset came round past either end of 32 bits is not the
  // module moved by the step.
  const struct {
    std::int32_t step;
    std::int32_t offset;
    std::int32_t found;
    const char* verdict;
  } cases[] = {
      {1, 2147483647, -2147483647 - 1,
       "C: record 1: offset -2147483648, expected 2147483648 (moved by -4294967295)"},
      {-1, -2147483647 - 1, 2147483647,
       "C: record 1: offset 2147483647, expected -2147483649 (moved by 4294967295)"},
  };
  for (const auto& c : cases) {
    unsigned char a[kRecordSize] = {};
    unsigned char b[kRecordSize] = {};
    StoreOffset(a, c.offset);
    StoreOffset(b, c.found);
    EXPECT_EQ(ShiftVerdict(c.step, 1, a, b, "C"), c.verdict);
  }
}

// The verdict's second argument is the number of the first record that is absent, counted from 1,
// so 2 means that one record came before it and 1 means none did.
TEST(DumpFormat, CountsSayRecordForOne) {
  unsigned char a[kRecordSize] = {};
  ComparisonSummary one;
  AddToSummary(one, a, a);
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {ShiftSummary(0, 1, "R1"), "R1: 1 record, every offset moved by 0"},
      {ShiftSummary(5, 2, "R2"), "R2: 2 records, every offset moved by 5"},
      {ShiftSummary(5, 0, "R0"), "R0: 0 records, every offset moved by 5"},
      {ShiftVerdict(0, 2, a, nullptr, "C"), "C: cut short: 1 record, the module has more"},
      {ShiftVerdict(0, 1, a, nullptr, "C"), "C: cut short: 0 records, the module has more"},
      {SummaryLine(one), "1 record compared, the same"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

}  // namespace
}  // namespace klono
