// Number conversion. Both forms accumulate in 64 bits and stop counting once
// the value can no longer fit, so that no input wraps.
#include "formats/number.h"

namespace klono {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

NumberConversion FailAt(std::size_t position) {
  return {0, static_cast<std::int16_t>(position + 1)};
}

}  // namespace

NumberConversion ConvertNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;

  const std::uint64_t base = hex ? 16 : 10;
  // Decimal: magnitude up to 2^31 (for -2147483648). Hexadecimal: below 2^32.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : 0x80000000ull;
  const std::size_t first_digit = i;
  std::size_t too_large_at = 0;  // 1-based; 0 while the value fits
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return FailAt(i);
    if (too_large_at == 0) {
      magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
      if (magnitude > limit) too_large_at = i + 1;
    }
  }
  if (i == first_digit) return FailAt(i);  // nothing, a sign or "$" without a digit
  if (too_large_at != 0) return {0, static_cast<std::int16_t>(too_large_at)};

  if (hex) {
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return {static_cast<std::int32_t>(bits), 0};
  }
  if (!negative && magnitude > 0x7FFFFFFFull)
    return {0, static_cast<std::int16_t>(text.size() + 1)};
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return {static_cast<std::int32_t>(value), 0};
}

}  // namespace klono
