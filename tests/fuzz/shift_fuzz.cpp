// Fuzzes the copy of one block of records: random bytes, a random copy
// number and step, checked byte by byte against a model that rebuilds every
// offset from its four bytes. Only bytes 21 to 24 of whole records may change,
// records stop at the first overflow, and no value ever wraps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const unsigned k = data[0] == 0 ? 1 : data[0];
  std::uint32_t step_bits;
  std::memcpy(&step_bits, data + 1, 4);
  // Every step from 1 to 2^31 - 1, even ones and the 2^30 edge included.
  const auto low_bits = static_cast<std::int32_t>(step_bits & 0x7FFFFFFF);
  const std::int32_t step = low_bits == 0 ? 1 : low_bits;
  const std::uint8_t* bytes = data + 5;
  const std::size_t whole = (size - 5) / klono::kRecordSize * klono::kRecordSize;

  std::vector<unsigned char> block(bytes, bytes + whole);
  const std::int64_t product = static_cast<std::int64_t>(k) * step;
  const std::optional<std::int32_t> delta = klono::CopyDelta(k, step);
  if (delta.has_value() != (product <= 2147483647)) std::abort();
  if (!delta) return 0;
  const std::size_t shifted = klono::ShiftOffsets(block, *delta);

  for (std::size_t r = 0; r * klono::kRecordSize < whole; ++r) {
    const std::uint8_t* in = bytes + r * klono::kRecordSize;
    const unsigned char* out = block.data() + r * klono::kRecordSize;
    const std::int64_t old = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(in[21]) | static_cast<std::uint32_t>(in[22]) << 8 |
        static_cast<std::uint32_t>(in[23]) << 16 | static_cast<std::uint32_t>(in[24]) << 24);
    const std::int64_t sum = old + product;
    const bool fits = sum <= 2147483647 && sum >= -2147483648ll;
    if (r < shifted) {
      if (!fits) std::abort();
      const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(sum));
      for (int i = 0; i < 4; ++i)
        if (out[21 + i] != static_cast<unsigned char>(bits >> (8 * i))) std::abort();
    } else {
      // The first record not shifted is the one that overflows; it and those
      // after it are left as they came.
      if (r == shifted && fits) std::abort();
      if (std::memcmp(in + 21, out + 21, 4) != 0) std::abort();
    }
    if (std::memcmp(in, out, 21) != 0 || in[25] != out[25]) std::abort();
  }
  return 0;
}
