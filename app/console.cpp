// The console writes to /dev/tty so that redirecting standard output captures
// none of its lines. It keeps its own column count and wraps by itself: a
// character written into the last column sends the cursor to the next line at
// once, so a line exactly as wide as the screen is followed by an empty one.
// It gathers at most 128 characters before putting them on the screen, and
// puts every line there at its line end. At every stop it gives the terminal
// its own colours back (SGR 0); what is on the screen keeps its colours.
#include "app/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/display_cell.h"
#include "fatal/breaks.h"
#include "fatal/stop.h"
#include "fatal/write_all.h"

namespace klono {
namespace {

constexpr std::size_t kGatherLimit = 128;
constexpr int kDefaultColumns = 80;
constexpr std::string_view kTerminalColours = "\x1b[0m";

int screen = STDERR_FILENO;
bool own_screen = false;   // screen is the run's own opening of /dev/tty
bool on_terminal = false;  // CR LF line ends and the console's own wrap
bool escapes = false;      // colours too: a terminal, and neither NO_COLOR nor TERM=dumb
int columns = kDefaultColumns;

int foreground = kLightGrey;
int background = kBlack;
int shown_foreground = -1;  // what the terminal was last told; -1 for its own colours
int shown_background = -1;
int start_foreground = -1;  // what was shown when the waiting bytes began
int start_background = -1;

int column = 0;
bool wrap_pending = false;  // the last column is written; the wrap goes out before the next cell
std::size_t cells_gathered = 0;  // characters since the screen was last given output

// 128 characters of up to 4 bytes, each of which may bring a wrap, plus
// attribute changes.
char output[kGatherLimit * 6 + 64];
std::size_t waiting = 0;  // bytes of output not yet on the screen

bool finishing = false;  // the stop has begun: nothing may wait for the terminal any more

void Put(std::string_view bytes, bool* broken) {
  const WriteResult result = WriteAll(screen, bytes, Caller::kConsole, !finishing);
  *broken = *broken || result.broken;
}

void PutOnScreen() {
  bool broken = false;
  // After a stop and continue (Ctrl-Z, fg) the terminal is in its own colours
  // again: the waiting text needs the attribute it was gathered in.
  if (escapes && TakeRedrawRequest() && start_foreground >= 0)
    Put(AttributeSequence(start_foreground, start_background), &broken);
  Put(std::string_view(output, waiting), &broken);
  waiting = 0;
  cells_gathered = 0;
  start_foreground = shown_foreground;
  start_background = shown_background;
  // Writing to the console never fails the run; only the system's break
  // request ends a write that waits, and then the stop gives up the rest.
  if (broken && !finishing) InterruptedStop();
}

void Append(std::string_view bytes) {
  if (waiting + bytes.size() > sizeof output) PutOnScreen();
  std::memcpy(output + waiting, bytes.data(), bytes.size());
  waiting += bytes.size();
}

void ShowAttribute() {
  if (!escapes || (foreground == shown_foreground && background == shown_background)) return;
  Append(AttributeSequence(foreground, background));
  shown_foreground = foreground;
  shown_background = background;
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

// Puts one character into the next cell; returns true when that filled the
// gather buffer and its text went to the screen.
bool PutCell(std::string_view shown) {
  if (wrap_pending) NewScreenLine();
  ShowAttribute();
  Append(shown);
  if (on_terminal && ++column >= columns) wrap_pending = true;
  if (++cells_gathered < kGatherLimit) return false;
  PutOnScreen();
  return true;
}

void ActOnBreak() {
  if (!TakeBreakRequest()) return;
  DiscardTypeAhead();
  PutCell("^");
  PutCell("C");
  EndLine();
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
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  own_screen = fd >= 0;
  if (fd < 0) fd = STDERR_FILENO;
  const bool terminal = own_screen || isatty(STDERR_FILENO) == 1;
  struct winsize size {};
  int width = kDefaultColumns;
  if (terminal && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  if (terminal) {
    ConsoleStartOn(fd, width, ColourWanted());
  } else {
    screen = fd;
  }
  ArmBreakKey(terminal ? fd : -1, escapes ? fd : -1);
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
  start_foreground = start_background = -1;
}

void SetBackground(int colour) { background = colour & 0x07; }

void SetForeground(int colour) { foreground = colour & 0x0F; }

void WriteLine(std::string_view text) {
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text);
    text.remove_prefix(cell.consumed);
    if (PutCell(cell.shown)) ActOnBreak();
  }
  EndLine();
  ActOnBreak();
}

void ConsoleFinish() {
  // After the system's break request the stop must not wait for a terminal
  // whose output is stopped (Ctrl-S): the descriptor is the run's own
  // opening of /dev/tty, so it can be made non-blocking without touching
  // anyone else's; standard error is shared, so its waiting text is dropped.
  if (SystemBreakRequested() && !finishing) {
    finishing = true;
    if (own_screen) {
      fcntl(screen, F_SETFL, fcntl(screen, F_GETFL) | O_NONBLOCK);
    } else {
      waiting = 0;
    }
  }
  PutOnScreen();
  ActOnBreak();
  if (shown_foreground < 0) return;
  Append(kTerminalColours);
  shown_foreground = shown_background = -1;
  PutOnScreen();
}

std::string AttributeSequence(int foreground_colour, int background_colour) {
  // The text palette orders the primaries blue, green, red; ANSI orders them
  // red, green, blue.
  static constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = foreground_colour < 8 ? 30 + kAnsiIndex[foreground_colour]
                                       : 90 + kAnsiIndex[foreground_colour - 8];
  const int bg = 40 + kAnsiIndex[background_colour];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

}  // namespace klono
