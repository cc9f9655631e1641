// The number conversion shared by the offset step and the copy count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace klono {

// Longest number text that is read; the rest of a longer text is dropped.
inline constexpr std::size_t kNumberTextLimit = 255;

struct NumberConversion {
  std::int32_t value;           // 0 unless error_position is 0
  std::int16_t error_position;  // 0 for success; otherwise a 1-based position in the text
};

// Reads blanks, at most one sign, then decimal digits (a signed 32-bit value)
// or "$" and hexadecimal ones (32 bits, two's complement). On failure
// error_position is where the text leaves the syntax or the range, or its
// length plus one where it ends too early or wants a minus (2147483648).
// REQUIRES: text holds at most 255 bytes.
NumberConversion ConvertNumber(std::string_view text);

}  // namespace klono
