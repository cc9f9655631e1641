// The console writes to /dev/tty so that redirecting standard output captures
// none of its lines. It keeps its own column count and wraps by itself: a
// character written into the last column sends the cursor to the next line at
// once, so a line exactly as wide as the screen is followed by an empty one.
// It gathers at most 128 characters before putting them on the screen, and
// puts every line there at its line end. Each time it puts text on the screen
// it ends with the terminal's own colours (SGR 0), so that whatever comes
// after, a signal, a stop, text given up, the terminal is not left in the
// run's; what is on the screen keeps its colours. At every stop it also
// erases the line where the shell's prompt will go, which a scroll at the
// bottom may have filled with the run's background.
//
// The screen is written without blocking where it can be (app/terminal.h):
// where it takes no more, the wait is WaitForRoom's. Once the stop has
// begun nothing waits for it any more, and a system break that ends a wait
// gives up the rest rather than starting a stop of its own.
#include "app/console.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/display_cell.h"
#include "app/terminal.h"
#include "fatal/breaks.h"
#include "fatal/stop.h"
#include "fatal/write_all.h"

namespace klono {
namespace {

constexpr std::size_t kGatherLimit = 128;
// The marks shown with one character: Unicode's stream-safe limit (UAX #15),
// which no text of a real script needs. Those past it are not shown.
constexpr int kMarksShown = 30;

int screen = STDERR_FILENO;
bool non_blocking = false;  // screen is the run's own non-blocking opening
bool on_terminal = false;   // CR LF line ends and the console's own wrap
bool escapes = false;       // colours too: a terminal, and neither NO_COLOR nor TERM=dumb
int columns = kDefaultColumns;

int foreground = kLightGrey;
int background = kBlack;
int shown_foreground = -1;  // what the terminal was last told; -1 for its own colours
int shown_background = -1;
bool coloured = false;  // colours have been shown: the stop gives the terminal its own

int column = 0;
bool wrap_pending = false;  // the last column is written; the wrap goes out before the next cell
std::size_t cells_gathered = 0;  // characters since the screen was last given output

// 128 characters of up to 4 bytes, each of which may bring a wrap and, for a
// wide one, a line end before it, plus attribute changes, plus the closing
// SGR 0.
char output[kGatherLimit * 8 + 64 + 8];
constexpr std::size_t kOutputRoom = sizeof output - 8;
// The most one character can need: its own 4 bytes and its marks', an
// attribute change and two line ends.
constexpr std::size_t kLargestCell = 4 + kMarksShown * 4 + 16 + 4;
static_assert(kLargestCell < kOutputRoom);
std::size_t waiting = 0;  // bytes of output not yet on the screen

bool in_stop = false;    // the stop has begun: a break that ends a wait gives up the rest
bool finishing = false;  // nothing may wait for the terminal any more

// Writes bytes to the screen; true when a break ended a wait of the write.
bool WriteToScreen(std::string_view bytes) {
  return WriteAll(screen, bytes, finishing ? WaitEnd::kNoWait : WaitEnd::kOnSystemBreak).stopped;
}

void PutOnScreen() {
  if (shown_foreground >= 0) {
    // Room is kept for it: see output.
    std::memcpy(output + waiting, kTerminalColours.data(), kTerminalColours.size());
    waiting += kTerminalColours.size();
    shown_foreground = shown_background = -1;
  }
  const bool stopped = WriteToScreen(std::string_view(output, waiting));
  waiting = 0;
  cells_gathered = 0;
  // Writing to the console never fails the run; only the system's break
  // request ends a write that waits, and then the run stops, or the stop
  // under way gives up the rest.
  if (!stopped) return;
  if (!in_stop) InterruptedStop();
  finishing = true;
}

void Append(std::string_view bytes) {
  if (waiting + bytes.size() > kOutputRoom) PutOnScreen();
  std::memcpy(output + waiting, bytes.data(), bytes.size());
  waiting += bytes.size();
}

void ShowAttribute() {
  if (!escapes || (foreground == shown_foreground && background == shown_background)) return;
  Append(AttributeSequence(foreground, background));
  shown_foreground = foreground;
  shown_background = background;
  coloured = true;
}

void NewScreenLine() {
  Append(on_terminal ? "\r\n" : "\n");
  column = 0;
  wrap_pending = false;
}

void EndLine() {
  ShowAttribute();
  if (wrap_pending) NewScreenLine();
  NewScreenLine();
  PutOnScreen();
}

// Puts one character into the next cell.
void PutCell(std::string_view shown, int width = 1) {
  // A mark of no width joins the character before it, also one in the last
  // column whose wrap is still to come; at the start of a line there is
  // none to join.
  if (width == 0 && on_terminal && column == 0 && !wrap_pending) {
    shown = "?";
    width = 1;
  }
  if (on_terminal && width > columns) {
    shown = "?";
    width = 1;
  }
  if (wrap_pending && width > 0) NewScreenLine();
  // A wide character does not start in the last column: terminals draw it
  // at the start of the next line, and so does the console.
  if (on_terminal && column + width > columns) NewScreenLine();
  ShowAttribute();
  Append(shown);
  if (on_terminal && (column += width) >= columns) wrap_pending = true;
  if (width > 0) ++cells_gathered;
}

// The break key's echo: the keys typed ahead are discarded, then "^C" on a
// line of its own.
void EchoBreak() {
  DiscardTypeAhead();
  PutCell("^");
  PutCell("C");
  EndLine();
}

void ActOnBreak() {
  if (!TakeBreakRequest()) return;
  EchoBreak();
  PlainStop(kStatusBreak);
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
  non_blocking = opening.non_blocking;
  if (opening.terminal) {
    ConsoleStartOn(opening.fd, opening.width, ColourWanted());
  } else {
    screen = opening.fd;
  }
  ArmBreakKey();
  TakeTerminal(opening.terminal ? opening.fd : -1, escapes ? opening.fd : -1);
}

void ConsoleStartOn(int fd, int width, bool colours) {
  screen = fd;
  on_terminal = true;
  escapes = colours;
  columns = width > 0 ? width : kDefaultColumns;
  column = 0;
  wrap_pending = false;
  waiting = 0;
  cells_gathered = 0;
  shown_foreground = shown_background = -1;
  coloured = false;
}

void SetBackground(int colour) { background = colour & 0x07; }

void SetForeground(int colour) { foreground = colour & 0x0F; }

void WriteLine(std::string_view text) {
  int marks = 0;  // marks that joined the last character
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text);
    text.remove_prefix(cell.consumed);
    if (cell.columns == 0 && ++marks > kMarksShown) continue;
    // 128 characters gathered go to the screen before the next, and so does
    // output that might leave no room for the next with all its marks:
    // never between a character and the marks that join it, since a
    // terminal takes a mark after an escape sequence for a character of
    // its own.
    if (cell.columns > 0) {
      marks = 0;
      if (cells_gathered >= kGatherLimit || waiting + kLargestCell > kOutputRoom) {
        PutOnScreen();
        ActOnBreak();
      }
    }
    PutCell(cell.shown, cell.columns);
  }
  EndLine();
  ActOnBreak();
}

bool ConsoleFinish() {
  in_stop = true;
  // After the system's break request the stop must not wait for a terminal
  // whose output is stopped (Ctrl-S): the waiting text is given up. On a
  // standard error that could not be opened apart, which may block, it is
  // not even tried.
  if (SystemBreakRequested()) {
    finishing = true;
    if (!non_blocking) waiting = 0;
  }
  PutOnScreen();
  const bool break_key = TakeBreakRequest();
  if (break_key) EchoBreak();
  // Nothing from here on waits: a terminal that cannot take the last
  // sequences at once does without them.
  finishing = true;
  if (coloured && (non_blocking || !SystemBreakRequested())) {
    Append(kTerminalColours);
    if (!wrap_pending) Append(kEraseLine);  // at the last column it would erase the last character
    coloured = false;
    PutOnScreen();
  }
  return break_key;
}

}  // namespace klono
