// Fuzzes the console with arbitrary bytes as a name and arbitrary screen
// widths, written into a memory file. Nothing but the console's own
// attribute sequences and line ends may reach the terminal as control
// bytes, and the console's own column count must agree with the screen's:
// fed to a terminal emulator of that width, every row the console wrapped is
// full, and the line ends on the row the console says, so the terminal
// never wrapped by itself.
#include <sys/mman.h>
#include <unistd.h>
#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/console.h"

namespace {

constexpr std::string_view kAllowed[] = {"\x1b[0;37;40m", "\x1b[0;97;41m", "\x1b[0m", "\r\n"};

// Fails unless text holds only printable ASCII and valid UTF-8 characters
// from U+00A0 up, besides the allowed sequences.
void CheckBytes(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (std::string_view allowed : kAllowed)
      if (text.substr(i, allowed.size()) == allowed) {
        i += allowed.size();
        matched = true;
        break;
      }
    if (matched) continue;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) std::abort();
    if (byte < 0x80) {
      ++i;
      continue;
    }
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
  // Rows 0 to line_ends - 2 are wraps and must be full; the row the line
  // ended on must not be.
  for (int row = 0; row < line_ends; ++row) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row, width - 1}, &cell);
    const bool full = cell.chars[0] != 0;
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
  const std::string_view name(reinterpret_cast<const char*>(data + 2), size - 2);

  if (ftruncate(sink, 0) != 0 || lseek(sink, 0, SEEK_SET) != 0) std::abort();
  klono::ConsoleStartOn(sink, width, true);
  klono::SetBackground(alert ? klono::kRed : klono::kBlack);
  klono::SetForeground(alert ? klono::kWhite : klono::kLightGrey);
  klono::WriteLine(name);

  std::string written(static_cast<std::size_t>(lseek(sink, 0, SEEK_CUR)), '\0');
  if (pread(sink, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()))
    std::abort();
  CheckBytes(written);
  CheckColumns(written, width);
  return 0;
}
