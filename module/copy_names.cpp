// Copy names.
#include "module/copy_names.h"

#include <algorithm>

namespace klono {

// Forms a copy's name from the input name, cut at its first dot or at kBaseNameLimit bytes, plus a
// dot and three digits.
std::string BaseName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::size_t length = dot == std::string_view::npos ? name.size() : dot;
  return std::string(name.substr(0, std::min(length, kBaseNameLimit)));
}

std::string CopyName(std::string_view base, unsigned copy_number) {
  // Copy 42 gives ".042"; from 1000 up the higher digits would be lost.
  const char digits[] = {'.', static_cast<char>('0' + copy_number / 100 % 10),
                         static_cast<char>('0' + copy_number / 10 % 10),
                         static_cast<char>('0' + copy_number % 10)};
  std::string name(base);
  // digits has no terminating NUL, so its size must be passed.
  name.append(digits, sizeof digits);
  return name;
}

}  // namespace klono
