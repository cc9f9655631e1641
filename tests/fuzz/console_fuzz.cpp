// Fuzzes the console with arbitrary bytes as a name, arbitrary screen widths
// and UTF-8 or ASCII names, written into a memory file. Nothing but
// the console's own attribute sequences and line ends may reach the terminal
// as control bytes (and in ASCII nothing but printable ASCII), and
// the console's own column count must agree with the screen's: fed to a
// terminal emulator of that width, every row the console wrapped is full,
// or ends one column short before a wide character, and the line ends on
// the row the console says, so the terminal never wrapped by itself.
#include <sys/mman.h>
#include <unistd.h>
#include <utf8proc.h>
#include <vterm.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <unordered_map>

#include "screen/console.h"

namespace {

constexpr std::string_view kAllowed[] = {"\x1b[0;37;40m", "\x1b[0;97;41m", "\x1b[0m", "\r\n"};

// The columns libvterm gives a character: where the cursor goes when it is
// written alone after a letter.
int TerminalColumns(wchar_t character) {
  static std::unordered_map<wchar_t, int> known;
  if (const auto found = known.find(character); found != known.end()) return found->second;
  VTerm* vt = vterm_new(1, 10);
  vterm_set_utf8(vt, 1);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  char bytes[8] = {'a'};
  std::mbstate_t state{};
  const std::size_t length = std::wcrtomb(bytes + 1, character, &state);
  vterm_input_write(vt, bytes, length + 1);
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  vterm_free(vt);
  return known[character] = cursor.col - 1;
}

// Whether the screen and utf8proc agree on the width of every character of
// text. Where they differ (characters newer than libvterm 0.1.4's tables,
// most of them emoji and marks of recent scripts) the console counts as
// utf8proc's Unicode tables do; the column check is left out for such a
// text.
bool WidthsAgree(std::string_view text) {
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t character = 0;
    const std::size_t length = std::mbrtowc(&character, text.data() + i, text.size() - i, &state);
    if (length == 0 || length > text.size() - i) return true;  // checked by CheckBytes
    if (character >= 0x80 && TerminalColumns(character) != utf8proc_charwidth(character))
      return false;
    i += length;
  }
  return true;
}

// Fails unless text holds only printable ASCII and, in UTF-8,
// valid UTF-8 characters from U+00A0 up, besides the allowed sequences, and
// unless no combining mark comes right after one of those sequences (a
// terminal would take it for a character of its own).
void CheckBytes(std::string_view text, bool utf8) {
  std::size_t i = 0;
  bool after_sequence = false;
  while (i < text.size()) {
    bool matched = false;
    for (std::string_view allowed : kAllowed)
      if (text.substr(i, allowed.size()) == allowed) {
        i += allowed.size();
        matched = true;
        break;
      }
    if (matched) {
      after_sequence = true;
      continue;
    }
    const bool follows_sequence = after_sequence;
    after_sequence = false;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) std::abort();
    if (byte < 0x80) {
      ++i;
      continue;
    }
    if (!utf8) std::abort();
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) std::abort();
    std::uint32_t code = byte & (0x7F >> length);
    for (std::size_t j = 1; j < length; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) std::abort();
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code < 0xA0 || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      std::abort();
    const auto character = static_cast<utf8proc_int32_t>(code);
    const utf8proc_category_t category = utf8proc_category(character);
    if (follows_sequence && utf8proc_charwidth(character) == 0 &&
        (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME))
      std::abort();
    i += length;
  }
}

void CheckColumns(std::string_view text, int width) {
  int line_ends = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2))
    ++line_ends;
  VTerm* vt = vterm_new(line_ends + 2, width);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, text.data(), text.size());
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  if (cursor.row != line_ends || cursor.col != 0) std::abort();
  // Rows 0 to line_ends - 2 are wraps and must be full, but for a last
  // column left empty before a wide character that did not fit; the row the
  // line ended on must not be full.
  for (int row = 0; row < line_ends; ++row) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row, width - 1}, &cell);
    bool full = cell.chars[0] != 0;
    if (!full && row < line_ends - 1 && width > 1) {
      VTermScreenCell next;
      vterm_screen_get_cell(screen, VTermPos{row + 1, 0}, &next);
      full = next.width == 2;
    }
    if (full != (row < line_ends - 1)) std::abort();
  }
  vterm_free(vt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const int sink = memfd_create("console", 0);
  if (sink < 0) std::abort();
  const int width = data[0] % 120 + 1;
  const bool alert = (data[1] & 1) != 0;
  const bool utf8 = (data[1] & 2) != 0;
  // The emulator's encoding of the widths' check below.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::abort();
  const std::string_view name(reinterpret_cast<const char*>(data + 2), size - 2);

  if (ftruncate(sink, 0) != 0 || lseek(sink, 0, SEEK_SET) != 0) std::abort();
  klono::ConsoleStartOn(sink, width, true, utf8 ? klono::Charset::kUtf8 : klono::Charset::kAscii);
  klono::SetBackground(alert ? klono::kRed : klono::kBlack);
  klono::SetForeground(alert ? klono::kWhite : klono::kLightGrey);
  klono::WriteLine(name);

  std::string written(static_cast<std::size_t>(lseek(sink, 0, SEEK_CUR)), '\0');
  if (pread(sink, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()))
    std::abort();
  CheckBytes(written, utf8);
  if (!utf8 || WidthsAgree(written)) CheckColumns(written, width);
  return 0;
}
