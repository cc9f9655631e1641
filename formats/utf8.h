// UTF-8 as the copy names count it, whatever the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace klono {

// The valid UTF-8 character that text begins with: its length in bytes (1
// to 4) and its code point; length 0 when text begins with none: a stray
// continuation byte, a lead byte without its continuations, an overlong
// form, a surrogate, a code point past U+10FFFF, or the empty text.
struct Utf8Character {
  std::size_t length;
  std::uint32_t code;
};
Utf8Character DecodeUtf8(std::string_view text);

}  // namespace klono
