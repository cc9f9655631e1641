// Offset arithmetic. The field is moved with explicit byte shifts: it is
// unaligned and little-endian whatever the host.
#include "module/record.h"

#include <limits>

namespace klono {

std::int32_t LoadOffset(const unsigned char* record) {
  const unsigned char* field = record + kOffsetField;
  const std::uint32_t bits =
      static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
      static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
  return static_cast<std::int32_t>(bits);
}

void StoreOffset(unsigned char* record, std::int32_t offset) {
  const auto bits = static_cast<std::uint32_t>(offset);
  unsigned char* field = record + kOffsetField;
  field[0] = static_cast<unsigned char>(bits);
  field[1] = static_cast<unsigned char>(bits >> 8);
  field[2] = static_cast<unsigned char>(bits >> 16);
  field[3] = static_cast<unsigned char>(bits >> 24);
}

namespace {

std::optional<std::int32_t> Narrow(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> CopyDelta(std::uint32_t copy_number, std::int32_t step) {
  return Narrow(static_cast<std::int64_t>(copy_number) * step);
}

std::size_t ShiftOffsets(std::span<unsigned char> records, std::int32_t delta) {
  const std::size_t count = records.size() / kRecordSize;
  // The overflow test is one comparison against a bound worked out once, so
  // the loop has no branch that depends on the data beyond it.
  const std::int64_t high = std::int64_t{std::numeric_limits<std::int32_t>::max()} - delta;
  const std::int64_t low = std::int64_t{std::numeric_limits<std::int32_t>::min()} - delta;
  unsigned char* record = records.data();
  for (std::size_t i = 0; i < count; ++i, record += kRecordSize) {
    const std::int32_t offset = LoadOffset(record);
    if (offset > high || offset < low) return i;
    StoreOffset(record, static_cast<std::int32_t>(offset + delta));
  }
  return count;
}

}  // namespace klono
