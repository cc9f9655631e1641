// Display cells. The console counts columns to wrap by itself, so it may pass
// on only what it knows the width of; a name is shown, never obeyed. The
// ranges passed through are letters, punctuation and box drawing that every
// terminal shows one column wide; combining marks, wide East Asian
// characters and format characters are not among them.
#include "app/display_cell.h"

#include <cstdint>

namespace klono {
namespace {

constexpr std::string_view kUnknown = "?";

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr Range kOneColumn[] = {
    {0x00A0, 0x02FF},  // Latin-1 supplement, Latin extended, IPA, modifier letters
    {0x0370, 0x0482},  // Greek, Cyrillic
    {0x048A, 0x052F},  // Cyrillic supplement
    {0x2010, 0x2027},  // dashes, quotation marks, bullets
    {0x2030, 0x205E},  // per mille, primes and other punctuation
    {0x20A0, 0x20BF},  // currency signs
    {0x2500, 0x25FC},  // box drawing, blocks, geometric shapes
    {0x25FF, 0x25FF},  // (U+25FD and U+25FE are wide)
};

bool OneColumn(std::uint32_t code) {
  for (const Range& range : kOneColumn)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DisplayCell NextDisplayCell(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x20 && lead < 0x7F) return {text.substr(0, 1), 1};
  // Lengths and lowest code points of the UTF-8 forms; a lead byte outside
  // them (C0, DEL, a stray continuation byte, 0xF8 and up) is not a
  // character.
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    lowest = 0x10000;
  } else {
    return {kUnknown, 1};
  }
  if (text.size() < length) return {kUnknown, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!Continuation(byte)) return {kUnknown, 1};
    code = code << 6 | (byte & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid.
  if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {kUnknown, 1};
  if (!OneColumn(code)) return {kUnknown, length};
  return {text.substr(0, length), length};
}

}  // namespace klono
