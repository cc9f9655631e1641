// Copy names. The base name is cut by characters, never inside one, so that
// a name in any script gives a copy name that is valid UTF-8 where the
// module's name is; the cut is the same in every locale.
#include "formats/copy_names.h"

#include "formats/utf8.h"

namespace klono {

std::string BaseName(std::string_view name) {
  const std::string_view before_dot = name.substr(0, name.find('.'));
  std::size_t bytes = 0;
  for (std::size_t characters = 0; characters < kBaseNameLimit && bytes < before_dot.size();
       ++characters) {
    const std::size_t length = Utf8CharacterLength(before_dot.substr(bytes));
    bytes += length == 0 ? 1 : length;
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
