// Display cells. The console counts columns to wrap by itself, so it must
// know the width of everything it passes on, and a name is shown, never
// obeyed: the width and whether a character prints are the C library's, for
// the locale the user runs in.
#include "app/display_cell.h"

#include <langinfo.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "module/utf8.h"

namespace klono {
namespace {

constexpr std::string_view kUnknown = "?";

bool Utf8Locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

}  // namespace

DisplayCell NextDisplayCell(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x20 && lead < 0x7F) return {text.substr(0, 1), 1, 1};
  if (lead < 0x80 || !Utf8Locale()) return {kUnknown, 1, 1};
  // Valid by the same strict reading as the copy names, whatever the C
  // library would also take (code points past U+10FFFF).
  const std::size_t length = Utf8CharacterLength(text);
  std::mbstate_t state{};
  wchar_t character = 0;
  if (length == 0 || std::mbrtowc(&character, text.data(), length, &state) != length)
    return {kUnknown, 1, 1};
  const auto wide = static_cast<std::wint_t>(static_cast<std::uint32_t>(character));
  const int columns = std::iswprint(wide) != 0 ? wcwidth(character) : -1;
  // Of the characters of no width only the marks that combine with the one
  // before are shown; the others (zero width space, joiners, direction
  // marks and overrides) are instructions to the terminal, not text.
  static const std::wctype_t combining = std::wctype("combining");
  if (columns < 0 || columns > 2 ||
      (columns == 0 && (combining == 0 || std::iswctype(wide, combining) == 0)))
    return {kUnknown, length, 1};
  return {text.substr(0, length), length, columns};
}

std::string ShownText(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text);
    shown += cell.shown;
    text.remove_prefix(cell.consumed);
  }
  return shown;
}

}  // namespace klono
