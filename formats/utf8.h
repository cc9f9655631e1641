// UTF-8 as the copy names count it, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace klono {

// The length in bytes of the valid UTF-8 character that text begins with
// (1 to 4), or 0 when it begins with none: a stray continuation byte, a
// lead byte without its continuations, an overlong form, a surrogate or a
// code point past U+10FFFF. The empty text gives 0.
std::size_t Utf8CharacterLength(std::string_view text);

}  // namespace klono
