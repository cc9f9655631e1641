// Which character set the user's terminal takes, as the locale says.
#pragma once

#include "formats/display_cell.h"

namespace klono {

// The user's character type: what the locale that LC_ALL, LC_CTYPE or LANG
// names says where the C library can load it, and where it cannot (a
// static build on another machine, a locale not installed) what its name
// says (LocaleNameIsUtf8). Loads the character type (setlocale) to ask.
Charset UserCharset();

}  // namespace klono
