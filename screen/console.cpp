// The console: each line is gathered cell by cell, with the console's own
// column count and wrap, and put on the screen 128 characters at a time and
// at its end. It writes and returns: it never stops the program and decides
// nothing about breaks.
#include "screen/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "formats/display_cell.h"
#include "system/breaks.h"
#include "system/output_guard.h"
#include "system/terminal.h"
#include "system/user_charset.h"
#include "system/write_all.h"

namespace klono {
namespace {

constexpr std::size_t kGatherLimit = 128;
// The marks shown with one character: Unicode's stream-safe limit (UAX #15),
// which no text of a real script needs. Those past it are not shown.
constexpr int kMarksShown = 30;
// The most one character can need: its own 4 bytes and its marks', an
// attribute change and two line ends; and after it the line's end, another
// attribute change and two line ends more.
constexpr std::size_t kAttributeRoom = 16;  // the longest attribute sequence
constexpr std::size_t kLargestCell = 4 + kMarksShown * 4 + 2 * (kAttributeRoom + 4);
// The sequences the console writes fit the room counted for them: the
// longest attribute, bright white on light grey, and the closing SGR 0 in
// the last bytes of the buffer.
static_assert(std::string_view("\x1b[0;97;47m").size() <= kAttributeRoom);
static_assert(kTerminalColours.size() <= 8);

// Everything the console knows, made whole when it starts.
struct Console {
  int screen_fd = STDERR_FILENO;
  bool non_blocking = false;          // screen_fd is the console's own non-blocking opening
  bool on_terminal = false;           // CR LF line ends and the console's own wrap
  bool escapes = false;               // colours too: a terminal, and neither NO_COLOR nor TERM=dumb
  int width = kDefaultColumns;        // the screen's, in columns
  Charset charset = Charset::kAscii;  // what names are shown in

  int foreground = kLightGrey;
  int background = kBlack;
  int shown_foreground = -1;  // what the terminal was last told; -1 for its own colours
  int shown_background = -1;
  bool coloured = false;  // colours have been shown: the stop gives the terminal its own

  int column = 0;
  // The last column is written. The console wraps as the screen does: a
  // character in the last column sends the cursor to the next line at once,
  // so a line exactly as wide as the screen is followed by an empty one.
  bool wrap_pending = false;
  std::size_t cells_gathered = 0;  // characters since the screen was last given output

  // 128 characters of up to 4 bytes, each of which may bring a wrap and,
  // for a wide one, a line end before it, plus attribute changes, plus the
  // closing SGR 0 (the last 8 bytes, kept for it).
  char output[kGatherLimit * 8 + kLargestCell + 8] = {};
  std::size_t waiting = 0;  // bytes of output not yet on the screen
  bool given_up = false;    // a break ended a write: no more lines go out
};
constexpr std::size_t kOutputRoom = sizeof Console::output - 8;
// Room is made for the largest cell before each character, so one always fits.
static_assert(kOutputRoom >= kLargestCell);

Console console;

// Forgets the gathered text.
void DropGathered() {
  console.waiting = 0;
  console.cells_gathered = 0;
}

// Writes the gathered text to the screen, as much as wait_end lets it wait
// for (WriteAll: where the screen is written without blocking, a wait for
// room is WaitForRoom's); true when a break ended the write. The text ends
// in the terminal's own colours, so that whatever comes after, a signal, a
// stop, text given up, the terminal is not left in the program's; what is
// on the screen keeps its colours. Where the screen is standard error and
// that may have become the module, the text goes nowhere
// (system/output_guard.h).
bool WriteGathered(WaitEnd wait_end) {
  if (console.shown_foreground >= 0) {
    // Room is kept for it: see output.
    std::memcpy(console.output + console.waiting, kTerminalColours.data(), kTerminalColours.size());
    console.waiting += kTerminalColours.size();
    console.shown_foreground = console.shown_background = -1;
  }
  const int error =
      KeepOutputOff(console.screen_fd)
          ? WriteAll(console.screen_fd, std::string_view(console.output, console.waiting), wait_end)
                .error
          : 0;
  NoteCursorInLastColumn(console.wrap_pending);
  DropGathered();
  return error == EINTR;
}

// The lines' way to the screen. Writing a line never fails; only the
// system's break request or a SIGINT that another process sent ends a write
// that waits (the key restarts a stopped terminal by itself), and then
// every later line is given up, the break noted (BreakInterrupts) for the
// check after the line.
void PutOnScreen() {
  if (console.given_up) return DropGathered();
  if (WriteGathered(WaitEnd::kOnSystemBreak)) console.given_up = true;
}

// Room is made before every cell (WriteLine), so the abort cannot be met
// while that count holds. It stays for a count that a change gets wrong:
// text that would not fit then ends the program in every build (and the
// console's fuzz target finds it) rather than write past the buffer.
void Gather(std::string_view bytes) {
  if (console.waiting + bytes.size() > kOutputRoom) std::abort();
  std::memcpy(console.output + console.waiting, bytes.data(), bytes.size());
  console.waiting += bytes.size();
}

void ShowAttribute() {
  if (!console.escapes || (console.foreground == console.shown_foreground &&
                           console.background == console.shown_background))
    return;
  Gather(AttributeSequence(console.foreground, console.background));
  console.shown_foreground = console.foreground;
  console.shown_background = console.background;
  console.coloured = true;
}

void NewScreenLine() {
  Gather(console.on_terminal ? "\r\n" : "\n");
  console.column = 0;
  console.wrap_pending = false;
}

void GatherLineEnd() {
  ShowAttribute();
  if (console.wrap_pending) NewScreenLine();
  NewScreenLine();
}

// Puts one character into the next cell.
void PutCell(std::string_view shown, int cell_width = 1) {
  // A mark of no width joins the character before it, also one in the last
  // column whose wrap is still to come; at the start of a line there is
  // none to join.
  if (cell_width == 0 && console.on_terminal && console.column == 0 && !console.wrap_pending) {
    shown = "?";
    cell_width = 1;
  }
  if (console.on_terminal && cell_width > console.width) {
    shown = "?";
    cell_width = 1;
  }
  if (console.wrap_pending && cell_width > 0) NewScreenLine();
  // A wide character does not start in the last column: terminals draw it
  // at the start of the next line, and so does the console.
  if (console.on_terminal && console.column + cell_width > console.width) NewScreenLine();
  ShowAttribute();
  Gather(shown);
  if (console.on_terminal && (console.column += cell_width) >= console.width)
    console.wrap_pending = true;
  if (cell_width > 0) ++console.cells_gathered;
}

// The break key's echo, gathered: the keys typed ahead are discarded, then
// "^C" on a line of its own. Comes after the gathered text went out.
void GatherBreakEcho() {
  DiscardTypeAhead();
  PutCell("^");
  PutCell("C");
  GatherLineEnd();
}

bool ColourWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_color == nullptr || *no_color == '\0') &&
         (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace

void ConsoleStart() {
  const ScreenOpening opening = OpenScreen();
  const Charset charset = UserCharset();
  if (opening.is_terminal) {
    ConsoleStartOn(opening.fd, opening.width, ColourWanted(), charset);
  } else {
    console = Console{};
    console.screen_fd = opening.fd;
    console.charset = charset;
  }
  console.non_blocking = opening.non_blocking;
  // Without the break key's handler the modes could not be given back at a
  // break: none are taken, and the check after the start ends the program.
  if (ArmBreakKey())
    TakeTerminal(opening.is_terminal ? opening.fd : -1, console.escapes ? opening.fd : -1);
}

void ConsoleStartOn(int fd, int width, bool colours, Charset charset) {
  console = Console{};
  console.screen_fd = fd;
  console.charset = charset;
  console.on_terminal = true;
  console.escapes = colours;
  console.width = width;
}

void SetBackground(int colour) { console.background = colour & 0x07; }

void SetForeground(int colour) { console.foreground = colour & 0x0F; }

void WriteLine(std::string_view text) {
  int marks = 0;  // marks that joined the last character
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text, console.charset);
    text.remove_prefix(cell.consumed);
    if (cell.columns == 0 && ++marks > kMarksShown) continue;
    // 128 characters gathered go to the screen before the next, and so does
    // output that might leave no room for the next with all its marks:
    // never between a character and the marks that join it, since a
    // terminal takes a mark after an escape sequence for a character of
    // its own.
    if (cell.columns > 0) {
      marks = 0;
      if (console.cells_gathered >= kGatherLimit || console.waiting + kLargestCell > kOutputRoom)
        PutOnScreen();
    }
    PutCell(cell.shown, cell.columns);
  }
  GatherLineEnd();
  PutOnScreen();
}

void ConsoleFinish(WaitEnd wait_end, bool break_key) {
  // Every line went out, or was given up, before the check that stopped the
  // program: what is left is the break's echo and the colours. Where nothing
  // may wait, a standard error that could not be opened apart, which may
  // block, is given neither.
  const bool may_block = wait_end == WaitEnd::kNoWait && !console.non_blocking;
  if (break_key && !may_block) {
    GatherBreakEcho();
    WriteGathered(wait_end);
  }
  // Nothing from here on waits: a terminal that cannot take the last
  // sequences at once does without them. The erase clears the line where
  // the shell's prompt will go, which a scroll at the bottom may have filled
  // with the program's background; at the last column it would erase the
  // last character.
  if (console.coloured && !may_block) {
    Gather(kTerminalColours);
    if (!console.wrap_pending) Gather(kEraseLine);
    console.coloured = false;
    WriteGathered(WaitEnd::kNoWait);
  }
}

}  // namespace klono
