// klono-dump's rows.
#include <gtest/gtest.h>

#include "module/record.h"
#include "tools/dump_format.h"

namespace klono {
namespace {

TEST(DumpFormat, RowShowsNumberOffsetAndOtherBytes) {
  unsigned char record[kRecordSize];
  for (int i = 0; i < 26; ++i) record[i] = static_cast<unsigned char>(i);
  StoreOffset(record, -20);
  EXPECT_EQ(DumpRow(7, record),
            "       7          -20  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 "
            "14  19");
}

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

}  // namespace
}  // namespace klono
