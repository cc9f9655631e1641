// Offset arithmetic. The field is moved with explicit byte shifts: it is
// unaligned and little-endian whatever the host.
#include "formats/record.h"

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

// Eight records at a time: their offsets are loaded, the one nearest the
// edge the step moves them towards (the largest for a step that is not
// negative, else the smallest) tested against a bound worked out once, and
// only then stored, so that the loop has no branch per record and the
// compiler can keep the eight in vector registers. A batch that holds an
// overflow is left to the record-by-record loop, which stops exactly there.
// SSE4.1 has packed signed minimum and maximum, which make the batch much
// cheaper (bench/README.md); the resolver picks it where the processor has
// it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("sse4.1", "default")))
#endif
std::size_t
ShiftOffsets(std::span<unsigned char> records, std::int32_t delta) {
  constexpr std::size_t kBatch = 8;
  const std::size_t count = records.size() / kRecordSize;
  const std::int64_t high = std::int64_t{std::numeric_limits<std::int32_t>::max()} - delta;
  const std::int64_t low = std::int64_t{std::numeric_limits<std::int32_t>::min()} - delta;
  const bool rising = delta >= 0;
  unsigned char* record = records.data();
  std::size_t i = 0;
  for (; i + kBatch <= count; i += kBatch, record += kBatch * kRecordSize) {
    std::int32_t offsets[kBatch];
    for (std::size_t j = 0; j < kBatch; ++j) offsets[j] = LoadOffset(record + j * kRecordSize);
    // Only the edge the step moves towards can be left.
    std::int32_t nearest = offsets[0];
    for (std::size_t j = 1; j < kBatch; ++j) {
      if (rising) {
        nearest = offsets[j] > nearest ? offsets[j] : nearest;
      } else {
        nearest = offsets[j] < nearest ? offsets[j] : nearest;
      }
    }
    if (rising ? nearest > high : nearest < low) break;
    for (std::size_t j = 0; j < kBatch; ++j)
      StoreOffset(record + j * kRecordSize, static_cast<std::int32_t>(offsets[j] + delta));
  }
  for (; i < count; ++i, record += kRecordSize) {
    const std::int32_t offset = LoadOffset(record);
    if (offset > high || offset < low) return i;
    StoreOffset(record, static_cast<std::int32_t>(offset + delta));
  }
  return count;
}

}  // namespace klono
