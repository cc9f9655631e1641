// Copy names. The base name is cut by what a reader takes for one
// character (a letter and the marks on it, a flag's pair of regional
// indicators, an emoji sequence: Unicode's extended grapheme clusters, by
// utf8proc's rules), never inside one, so that a name in any script, in
// either normal form, gives a copy name that is valid UTF-8 where the
// module's name is and shows whole characters; the cut is the same in every
// locale.
#include "formats/copy_names.h"

#include <utf8proc.h>

#include "formats/utf8.h"

namespace klono {

std::string BaseName(std::string_view name) {
  const std::string_view before_dot = name.substr(0, name.find('.'));
  std::size_t bytes = 0;
  std::size_t characters = 0;
  utf8proc_int32_t state = 0;
  bool after_code_point = false;  // what came before is a code point, not a stray byte
  utf8proc_int32_t previous = 0;
  while (bytes < before_dot.size()) {
    const Utf8Character character = DecodeUtf8(before_dot.substr(bytes));
    const auto code = static_cast<utf8proc_int32_t>(character.code);
    const bool valid = character.length != 0;
    if (!valid || !after_code_point || utf8proc_grapheme_break_stateful(previous, code, &state)) {
      if (characters == kBaseNameLimit) break;
      ++characters;
    }
    if (!valid) state = 0;
    after_code_point = valid;
    previous = code;
    bytes += valid ? character.length : 1;
  }
  return std::string(before_dot.substr(0, bytes));
}

std::string CopyName(std::string_view base, unsigned copy_number) {
  const char digits[] = {'.', static_cast<char>('0' + copy_number / 100 % 10),
                         static_cast<char>('0' + copy_number / 10 % 10),
                         static_cast<char>('0' + copy_number % 10)};
  std::string name(base);
  name.append(digits, sizeof digits);
  return name;
}

}  // namespace klono
