// The user's character set, from the C library's locale data where it
// loads, else from the locale's name.
#include "system/user_charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace klono {

Charset UserCharset() {
  if (std::setlocale(LC_CTYPE, "") != nullptr)
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? Charset::kUtf8 : Charset::kAscii;
  // The locale that POSIX says is in force: the first of these that is set
  // and not empty.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(variable);
    if (name != nullptr && *name != '\0')
      return LocaleNameIsUtf8(name) ? Charset::kUtf8 : Charset::kAscii;
  }
  return Charset::kAscii;
}

}  // namespace klono
