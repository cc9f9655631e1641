// Display cells. The console counts columns to wrap by itself, so it must
// know the width of everything it passes on, and a name is shown, never
// obeyed. Widths and classes come from utf8proc's Unicode tables, linked
// in, so that every build shows a name alike wherever it runs.
#include "formats/display_cell.h"

#include <utf8proc.h>

#include "formats/utf8.h"

namespace klono {
namespace {

constexpr std::string_view kUnknown = "?";

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool LocaleNameIsUtf8(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return SameLetters(codeset, "UTF-8") || SameLetters(codeset, "utf8");
}

// Not printable, so shown as "?": C0 and C1 controls, DEL, format
// characters (zero-width ones, direction overrides), line and paragraph
// separators, private use and unassigned code points. The widths are
// utf8proc's tables, the same in every build on every machine. In ASCII no
// byte of a name may act on an 8-bit terminal.
DisplayCell NextDisplayCell(std::string_view text, Charset charset) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x20 && lead < 0x7F) return {text.substr(0, 1), 1, 1};
  if (lead < 0x80 || charset != Charset::kUtf8) return {kUnknown, 1, 1};
  // Valid by the same strict reading as the copy names.
  const Utf8Character character = DecodeUtf8(text);
  if (character.length == 0) return {kUnknown, 1, 1};
  const std::size_t length = character.length;
  const auto code = static_cast<utf8proc_int32_t>(character.code);
  const int columns = utf8proc_charwidth(code);
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CN:  // unassigned: no width to count on
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:  // zero width space, joiners, direction marks and overrides
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:  // private use: what it draws is the font's
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return {kUnknown, length, 1};
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      if (columns == 0) return {text.substr(0, length), length, 0};
      break;
    default:
      break;
  }
  // Of the characters of no width only the marks above join the one before;
  // the others (Hangul fillers and the like) are not shown.
  if (columns < 1 || columns > 2) return {kUnknown, length, 1};
  return {text.substr(0, length), length, columns};
}

std::string ShownText(std::string_view text, Charset charset) {
  std::string shown;
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text, charset);
    shown += cell.shown;
    text.remove_prefix(cell.consumed);
  }
  return shown;
}

}  // namespace klono
