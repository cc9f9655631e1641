// The record layout and the offset arithmetic, at the edges of 32 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "formats/record.h"

namespace klono {
namespace {

// Exercises StoreOffset, LoadOffset, CopyDelta and ShiftOffsets on records built in memory, with
// tables of values on both sides of each limit. The shift tests get their block from Records, run
// ShiftOffsets over it, then check the returned count, the offsets read back and the bytes that
// had to stay as they were.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Byte i starts as i * 13 + 5 modulo 256, so neighbouring bytes differ and a stray write is likely
// to show. The offsets are stored second because the fill would overwrite them.
std::vector<unsigned char> Records(const std::vector<std::int32_t>& offsets) {
  std::vector<unsigned char> bytes(offsets.size() * kRecordSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 5);
  for (std::size_t r = 0; r < offsets.size(); ++r) StoreOffset(&bytes[r * kRecordSize], offsets[r]);
  return bytes;
}

TEST(Record, OffsetIsLittleEndianAtByte21) {
  const struct {
    std::int32_t value;
    unsigned char bytes[4];  // bytes 21 to 24 of the record
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},    {1, {0x01, 0x00, 0x00, 0x00}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},   {-20, {0xEC, 0xFF, 0xFF, 0xFF}},
      {500, {0xF4, 0x01, 0x00, 0x00}},  {kMax, {0xFF, 0xFF, 0xFF, 0x7F}},
      {kMin, {0x00, 0x00, 0x00, 0x80}}, {0x12345678, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char record[kRecordSize] = {};
    StoreOffset(record, c.value);
    // The raw bytes are compared as well as the loaded value: a store and a load sharing one wrong
    // byte order would still agree with each other.
    EXPECT_EQ(std::memcmp(record + kOffsetField, c.bytes, kOffsetWidth), 0);
    for (std::size_t i = 0; i < kOffsetField; ++i) EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[25], 0);
    EXPECT_EQ(LoadOffset(record), c.value);
  }
}

TEST(Record, CopyDeltaRefusesAProductBeyond32Bits) {
  const struct {
    std::uint32_t copy;
    std::int32_t step;
    std::optional<std::int32_t> delta;
  } cases[] = {
      {3, 100, 300},
      {1, kMax, kMax},
      {2, kMax, std::nullopt},
      {2, 1 << 30, std::nullopt},
      {255, 8421504, 2147483520},
      {255, 8421505, std::nullopt},
  };
  // 255 x 8421504 is 2147483520, 127 below the maximum; one more in the step adds 255 and goes
  // past it. 2 x 2^30 is 2^31, one too many.
  for (const auto& c : cases)
    EXPECT_EQ(CopyDelta(c.copy, c.step), c.delta) << c.copy << " x " << c.step;
}

TEST(Record, ShiftOffsetsRefusesASumBeyond32Bits) {
  const struct {
    std::int32_t offset;
    std::int32_t delta;
    std::optional<std::int32_t> shifted;
  } cases[] = {
      {-20, 100, 80},
      {2147483547, 100, kMax},
      {2147483548, 100, std::nullopt},
      {kMin, kMax, -1},
      {kMax, 1, std::nullopt},
      {kMin, 1, kMin + 1},
      {1 << 30, 1 << 30, std::nullopt},
      {(1 << 30) - 1, 1 << 30, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.delta));
    std::vector<unsigned char> bytes = Records({c.offset});
    EXPECT_EQ(ShiftOffsets(bytes, c.delta), c.shifted ? 1u : 0u);
    // A refused shift must leave the old offset in place, hence the fallback to c.offset.
    EXPECT_EQ(LoadOffset(bytes.data()), c.shifted.value_or(c.offset));
  }
}

TEST(Record, ShiftOffsetsChangesOnlyTheOffsetField) {
  std::vector<unsigned char> bytes = Records({0, 500, -20});
  const std::vector<unsigned char> before = bytes;
  EXPECT_EQ(ShiftOffsets(bytes, 100), 3u);
  const std::int32_t expected[] = {100, 600, 80};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(LoadOffset(&bytes[r * kRecordSize]), expected[r]);
    for (std::size_t i = 0; i < kRecordSize; ++i)
      if (i < kOffsetField || i >= kOffsetField + kOffsetWidth) {
        EXPECT_EQ(bytes[r * kRecordSize + i], before[r * kRecordSize + i]);
      }
  }
}

TEST(Record, ShiftOffsetsStopsAtTheFirstOverflowWhereverItIs) {
  // Records go eight at a time where they can: an overflow at any place of
  // a batch, or of the records after the last batch, stops exactly there,
  // rising (a positive step) and falling (a negative one). The record before
  // it reaches the end of the range exactly, which is no overflow; the
  // record that would overflow and those after it are untouched.
  for (const std::int32_t delta : {100, -100}) {
    // With delta 100, edge becomes kMax + 1 and last becomes exactly kMax; with -100 they become
    // kMin - 1 and kMin.
    const std::int32_t edge = delta > 0 ? kMax - 99 : kMin + 99;
    const std::int32_t last = delta > 0 ? kMax - 100 : kMin + 100;
    // Twenty-one records make two batches of eight and five left over, so the overflow falls on
    // each place of both batches and of the remainder.
    for (std::size_t at = 0; at < 21; ++at) {
      SCOPED_TRACE(std::to_string(delta) + ", overflow at record " + std::to_string(at));
      std::vector<std::int32_t> offsets(21);
      // The small offsets 0 to 20 cannot overflow with either delta, so only the record at edge
      // can stop the shift.
      for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::int32_t>(i);
      if (at > 0) offsets[at - 1] = last;
      offsets[at] = edge;
      std::vector<unsigned char> bytes = Records(offsets);
      const std::vector<unsigned char> before = bytes;
      EXPECT_EQ(ShiftOffsets(bytes, delta), at);
      for (std::size_t i = 0; i < at; ++i)
        EXPECT_EQ(LoadOffset(&bytes[i * kRecordSize]), offsets[i] + delta) << i;
      // Compares whole records from the overflowing one to the end, not just their offsets.
      EXPECT_TRUE(std::equal(bytes.begin() + static_cast<long>(at * kRecordSize), bytes.end(),
                             before.begin() + static_cast<long>(at * kRecordSize)));
    }
  }
}

// An empty block is valid input: the count is 0 even with the largest delta.
TEST(Record, ShiftOffsetsOfNoRecords) {
  std::vector<unsigned char> none;
  EXPECT_EQ(ShiftOffsets(none, kMax), 0u);
}

}  // namespace
}  // namespace klono
