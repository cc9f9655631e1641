// Fuzzes the number conversion against a model of the syntax written here
// independently: a small state machine over the text and exact arithmetic on
// 64-bit values. Value and success must agree for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "formats/number.h"

namespace {

// Aborts when ConvertNumber and a second parser written here disagree about the same bytes.
// LLVMFuzzerTestOneInput cuts the input to 255 bytes, passes the text to both, and compares
// success first, then the value. Model walks the text once, its state only moving forward from
// blanks to sign to hex mark to digits, then applies the sign and the 32-bit range.
std::optional<std::int32_t> Model(std::string_view text) {
  enum { kBlanks, kSigned, kHexMark, kDigits } state = kBlanks;
  bool negative = false;
  bool hex = false;
  bool any_digit = false;
  bool too_big = false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (state == kBlanks && c == ' ') continue;
    if (state == kBlanks && (c == '+' || c == '-')) {
      negative = c == '-';
      state = kSigned;
      continue;
    }
    if ((state == kBlanks || state == kSigned) && c == '$') {
      hex = true;
      state = kHexMark;
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    state = kDigits;
    any_digit = true;
    // Accumulation stops once past 32 bits, so the 64-bit value cannot wrap back into range
    // however many digits follow.
    if (!too_big) {
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
      too_big = value > 0xFFFFFFFFull;
    }
  }
  if (!any_digit || too_big) return std::nullopt;
  if (hex) {
    // A negated hex number wraps modulo 2^32: -$80000001 gives 0x7FFFFFFF. The mask brings -$0
    // back from 0x100000000 to 0.
    const std::uint64_t wrapped = negative ? (0x100000000ull - value) & 0xFFFFFFFFull : value;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(wrapped) -
                                     (wrapped >= 0x80000000ull ? 0x100000000ll : 0));
  }
  // The sign goes on before the range check, so -2147483648 passes and 2147483648 fails.
  const std::int64_t signed_value =
      negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  if (signed_value < -2147483648ll || signed_value > 2147483647ll) return std::nullopt;
  return static_cast<std::int32_t>(signed_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) size = 255;  // the intake never hands over more
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const klono::NumberConversion got = klono::ConvertNumber(text);
  const std::optional<std::int32_t> want = Model(text);
  if ((got.error_position == 0) != want.has_value()) std::abort();
  if (want && got.value != *want) std::abort();
  if (!want && (got.value != 0 || got.error_position <= 0)) std::abort();
  return 0;
}
