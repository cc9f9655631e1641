// The console writes to /dev/tty so that redirecting standard output captures
// none of its lines. It keeps its own column count and wraps by itself: a
// character written into the last column sends the cursor to the next line at
// once, so a line exactly as wide as the screen is followed by an empty one.
// It gathers at most 128 bytes of text before putting them on the screen, and
// puts every line there at its line end.
#include "app/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>

#include "fatal/breaks.h"
#include "fatal/stop.h"
#include "fatal/write_all.h"

namespace klono {
namespace {

constexpr std::size_t kGatherLimit = 128;
constexpr int kDefaultColumns = 80;

int screen = STDERR_FILENO;
bool own_screen = false;  // screen is the run's own opening of /dev/tty
bool terminal = false;  // escapes, CR LF line ends and wrapping only on a terminal
int columns = kDefaultColumns;

int foreground = kLightGrey;
int background = kBlack;
int shown_foreground = -1;  // what the terminal was last told; -1 for nothing yet
int shown_background = -1;

int column = 0;
bool wrap_pending = false;  // the last column is written; the wrap goes out before the next cell
std::size_t gathered = 0;   // text bytes since the screen was last given output

// 128 text bytes, each of which may bring a wrap, plus attribute changes.
char output[kGatherLimit * 3 + 64];
std::size_t used = 0;

bool finishing = false;  // the stop has begun: nothing may wait for the terminal any more

void PutOnScreen() {
  const WriteResult result =
      WriteAll(screen, std::string_view(output, used), Caller::kConsole, !finishing);
  used = 0;
  gathered = 0;
  // Writing to the console never fails the run; only the system's break
  // request ends a write that waits, and then the stop gives up the rest.
  if (result.broken && !finishing) InterruptedStop();
}

void Append(std::string_view bytes) {
  if (used + bytes.size() > sizeof output) PutOnScreen();
  for (char byte : bytes) output[used++] = byte;
}

// A UTF-8 continuation byte shares the cell of the byte before it.
bool SharesCell(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

void ShowAttribute() {
  if (!terminal || (foreground == shown_foreground && background == shown_background)) return;
  Append(AttributeSequence(foreground, background));
  shown_foreground = foreground;
  shown_background = background;
}

void NewScreenLine() {
  Append(terminal ? "\r\n" : "\n");
  column = 0;
  wrap_pending = false;
}

void EndLine() {
  ShowAttribute();
  if (wrap_pending) NewScreenLine();
  NewScreenLine();
  PutOnScreen();
}

// Puts one byte into the next cell; returns true when that filled the gather
// buffer and its text went to the screen.
bool PutCell(char byte) {
  if (wrap_pending && !SharesCell(byte)) NewScreenLine();
  ShowAttribute();
  const char shown = DisplayByte(byte);
  Append(std::string_view(&shown, 1));
  if (!SharesCell(byte) && terminal && ++column >= columns) wrap_pending = true;
  if (++gathered < kGatherLimit) return false;
  PutOnScreen();
  return true;
}

void ActOnBreak() {
  if (!TakeBreakRequest()) return;
  DiscardTypeAhead();
  PutCell('^');
  PutCell('C');
  EndLine();
  PlainStop(kStatusBreak);
}

}  // namespace

void ConsoleStart() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    screen = fd;
    own_screen = true;
    terminal = true;
  } else {
    screen = STDERR_FILENO;
    terminal = isatty(STDERR_FILENO) == 1;
  }
  struct winsize size {};
  if (terminal && ioctl(screen, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
  ArmBreakKey(terminal ? screen : -1);
}

void SetBackground(int colour) { background = colour & 0x07; }

void SetForeground(int colour) { foreground = colour & 0x0F; }

void WriteLine(std::string_view text) {
  for (char byte : text)
    if (PutCell(byte)) ActOnBreak();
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
      used = 0;
    }
  }
  PutOnScreen();
  ActOnBreak();
}

std::string AttributeSequence(int foreground_colour, int background_colour) {
  // The text palette orders the primaries blue, green, red; ANSI orders them
  // red, green, blue.
  static constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = foreground_colour < 8 ? 30 + kAnsiIndex[foreground_colour]
                                       : 90 + kAnsiIndex[foreground_colour - 8];
  const int bg = 40 + kAnsiIndex[background_colour & 0x07];
  return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

char DisplayByte(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code < 0x20 || code == 0x7F ? '?' : byte;
}

}  // namespace klono
