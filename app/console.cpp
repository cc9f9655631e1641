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
// The screen is written without blocking: the run's own opening of the
// terminal, or of what standard error leads to, so that no one else's
// descriptor changes. Where it takes no more, the wait is WaitForRoom's.
#include "app/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/display_cell.h"
#include "fatal/breaks.h"
#include "fatal/stop.h"
#include "fatal/write_all.h"

namespace klono {
namespace {

constexpr std::size_t kGatherLimit = 128;
constexpr int kDefaultColumns = 80;
constexpr std::string_view kTerminalColours = "\x1b[0m";
constexpr std::string_view kEraseLine = "\x1b[K";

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
std::size_t waiting = 0;  // bytes of output not yet on the screen

bool finishing = false;  // the stop has begun: nothing may wait for the terminal any more

// Writes bytes to the screen; true when a break ended a wait of the write.
bool WriteToScreen(std::string_view bytes) {
  return WriteAll(screen, bytes, WaitEnd::kOnSystemBreak, !finishing).stopped;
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
  // request ends a write that waits, and then the stop gives up the rest.
  if (stopped && !finishing) InterruptedStop();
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

void ActOnBreak() {
  if (!TakeBreakRequest()) return;
  DiscardTypeAhead();
  PutCell("^");
  PutCell("C");
  EndLine();
  PlainStop(kStatusBreak);
}

// The controlling terminal open on tty, opened again by its own device
// node where one can be found: a standard descriptor on it, or its name
// under /dev/pts. Every opening of /dev/tty is one and the same inode for
// all terminals, and the break handling locks the terminal by its inode.
// tty itself where no such node is found.
int ByItsOwnName(int tty) {
  unsigned int device = 0;
  if (ioctl(tty, TIOCGDEV, &device) != 0) return tty;
  std::string names[4];
  for (int fd = 0; fd <= 2; ++fd) names[fd] = "/proc/self/fd/" + std::to_string(fd);
  const unsigned int major_number = major(device);
  if (major_number >= 136 && major_number <= 143)  // Unix 98 pseudo-terminals
    names[3] = "/dev/pts/" + std::to_string((major_number - 136) * 256 + minor(device));
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device) {
      close(tty);
      return fd;
    }
    close(fd);
  }
  return tty;
}

// A non-blocking opening of what standard error leads to, of its own, so
// that the flag changes no one else's: where it is a terminal, a FIFO or a
// pipe, the only kinds that can make a write wait. -1 otherwise, or where it
// cannot be opened again (a socket), and the console writes to standard
// error itself.
int OwnOpeningOfStandardError() {
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0 || !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)))
    return -1;
  return open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

bool ColourWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_color == nullptr || *no_color == '\0') &&
         (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace

void ConsoleStart() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  const bool controlling = fd >= 0;
  if (controlling) fd = ByItsOwnName(fd);
  if (fd < 0) fd = OwnOpeningOfStandardError();
  non_blocking = fd >= 0;
  if (fd < 0) fd = STDERR_FILENO;
  const bool terminal = controlling || isatty(STDERR_FILENO) == 1;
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
  coloured = false;
}

void SetBackground(int colour) { background = colour & 0x07; }

void SetForeground(int colour) { foreground = colour & 0x0F; }

void WriteLine(std::string_view text) {
  while (!text.empty()) {
    const DisplayCell cell = NextDisplayCell(text);
    text.remove_prefix(cell.consumed);
    // 128 characters gathered go to the screen before the next, never
    // between a character and the marks that join it: a terminal takes a
    // mark after an escape sequence for a character of its own.
    if (cell.columns > 0 && cells_gathered >= kGatherLimit) {
      PutOnScreen();
      ActOnBreak();
    }
    PutCell(cell.shown, cell.columns);
  }
  EndLine();
  ActOnBreak();
}

void ConsoleFinish() {
  // After the system's break request the stop must not wait for a terminal
  // whose output is stopped (Ctrl-S): the waiting text is given up. On a
  // standard error that could not be opened apart, which may block, it is
  // not even tried.
  if (SystemBreakRequested() && !finishing) {
    finishing = true;
    if (!non_blocking) waiting = 0;
  }
  PutOnScreen();
  ActOnBreak();
  // Nothing from here on waits: a terminal that cannot take the last
  // sequences at once does without them.
  finishing = true;
  if (!coloured || (!non_blocking && SystemBreakRequested())) return;
  Append(kTerminalColours);
  if (!wrap_pending) Append(kEraseLine);  // at the last column it would erase the last character
  coloured = false;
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
