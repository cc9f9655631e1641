// The module record format and the arithmetic on its offset field.
//
// A module file is a plain run of 26-byte records with no header:
//
//   bytes  0..20  carried unchanged, not interpreted
//   bytes 21..24  offset: signed 32-bit, two's complement, little-endian,
//                 unaligned
//   byte  25      carried unchanged, not interpreted
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace klono {

inline constexpr std::size_t kRecordSize = 26;
inline constexpr std::size_t kOffsetField = 21;
inline constexpr std::size_t kOffsetWidth = 4;
static_assert(kOffsetField + kOffsetWidth < kRecordSize, "byte 25 follows the offset");

// Reads the offset field of the record starting at record.
std::int32_t LoadOffset(const unsigned char* record);

// Writes offset into the offset field of the record starting at record.
void StoreOffset(unsigned char* record, std::int32_t offset);

// k x step, or nothing when the product leaves the signed 32-bit range.
std::optional<std::int32_t> CopyDelta(std::uint32_t copy_number, std::int32_t step);

// Adds delta to the offset of each whole record in records, in order, and
// stops at the first record whose new offset would leave the signed 32-bit
// range, leaving it and those after it untouched. Returns how many records
// were shifted.
// REQUIRES: records.size() is a multiple of kRecordSize.
std::size_t ShiftOffsets(std::span<unsigned char> records, std::int32_t delta);

}  // namespace klono
