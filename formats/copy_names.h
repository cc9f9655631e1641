// Names of the copies: the input's base name, ".", a three-digit number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klono {

inline constexpr std::size_t kBaseNameLimit = 8;

// The text before the first "." of name, at most its first 8 characters,
// each a grapheme cluster of UTF-8 whatever the locale; a byte that is not
// part of a valid UTF-8 character counts as one. Directory separators and
// dots within directory names count like any other character.
std::string BaseName(std::string_view name);

// base + "." + copy_number in three digits with leading zeros.
// REQUIRES: 1 <= copy_number <= 999.
std::string CopyName(std::string_view base, unsigned copy_number);

}  // namespace klono
