// The number conversion shared by the offset step and the copy count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace klono {

// Longest number text that is read; the rest of a longer text is dropped.
inline constexpr std::size_t kNumberTextLimit = 255;

struct NumberConversion {
  std::int32_t value;   // 0 unless status is 0
  std::int16_t status;  // 0 for success; otherwise a 1-based position in the text
};

// Reads text under the number syntax: leading blanks, at most one sign, then
// decimal digits or "$" and hexadecimal digits, nothing after the last digit.
// Decimal values must fit a signed 32-bit integer; hexadecimal ones must fit
// 32 bits and are read as two's complement, "-" negating modulo 2^32.
// On failure, status is the position of the first character that fits no
// part of the syntax, or the length plus one where the text ends too early;
// for a number outside the range, the position of the digit that takes it
// out, or the length plus one where its want of a minus does (2147483648).
// REQUIRES: text holds at most 255 bytes.
NumberConversion ConvertNumber(std::string_view text);

}  // namespace klono
