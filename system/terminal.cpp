// The terminal's modes and lock. What the signal handlers call is
// async-signal-safe: write, tcsetattr, tcgetattr, tcgetpgrp and
// sigprocmask, which POSIX lists, and flock, which on Linux is the system
// call itself, with no state in the C library that a handler could find
// half changed.
#include "system/terminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "system/retry.h"

namespace klono {
namespace {

int terminal_fd = -1;  // the terminal the program found itself in the foreground of
int reset_fd = -1;     // where a signal's colour reset goes
struct termios saved_modes {};
struct termios own_modes {};
// The program holds the terminal's lock and has set its own modes. Only
// the holder of the lock changes the modes, so that klonos side by side on
// one terminal leave it as it was before the first began.
volatile std::sig_atomic_t modes_changed = 0;
// What went to the screen last ended in its last column (see
// NoteCursorInLastColumn).
volatile std::sig_atomic_t cursor_in_last_column = 0;

bool InForeground(int fd) { return fd >= 0 && tcgetpgrp(fd) == getpgrp(); }

// TCSANOW, not TCSADRAIN: the modes the program changes are local ones, and
// waiting for output to drain would hang on a terminal whose output is
// stopped (Ctrl-S).
bool SetModes(const struct termios& modes) {
  return Uninterrupted([&] { return tcsetattr(terminal_fd, TCSANOW, &modes); }) == 0;
}

// Whether the terminal's modes are those the program set.
bool StillOwnModes() {
  struct termios now {};
  if (tcgetattr(terminal_fd, &now) != 0) return false;
  return now.c_iflag == own_modes.c_iflag && now.c_oflag == own_modes.c_oflag &&
         now.c_cflag == own_modes.c_cflag && now.c_lflag == own_modes.c_lflag &&
         std::memcmp(now.c_cc, own_modes.c_cc, sizeof now.c_cc) == 0;
}

// Sets modes from a process group in the background, which the terminal
// lets do only with SIGTTOU blocked (else the program would stop for it).
// The masks here and in TakeTerminal are changed only once the signals'
// set-up has shown that sigprocmask works, and it fails for nothing else:
// its results are left aside.
void SetModesFromTheBackground(const struct termios& modes) {
  sigset_t ttou;
  sigset_t outside;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  (void)sigprocmask(SIG_BLOCK, &ttou, &outside);
  SetModes(modes);
  (void)sigprocmask(SIG_SETMASK, &outside, nullptr);
}

// A descriptor of the controlling terminal open on tty, opened again by its
// own device node where one can be found (a standard descriptor on it, or its
// name under /dev/pts), tty then closed; tty itself where none is. The lock
// is taken on what this returns: every opening of /dev/tty is one and the
// same inode for all the terminals of the system, which a klono on another
// terminal would share (as it does where no node is found: no /proc, another
// devpts instance). A device number does not name one terminal (a devpts
// instance of a container numbers its own from 0 too): only the program's own
// controlling terminal answers tcgetpgrp, any other fails with ENOTTY, so
// that is the test, and the number, where the terminal tells it (TIOCGDEV),
// only finds the name under /dev/pts.
int ReopenByOwnName(int tty) {
  unsigned int device = 0;
  const bool numbered = ioctl(tty, TIOCGDEV, &device) == 0;
  std::string names[4];
  // Appended, not "literal" + std::to_string(): g++ 12 at -O3 for 32-bit
  // processors takes the latter's insert for an overlapping memcpy
  // (-Wrestrict, a false warning: GCC bug 105329).
  for (int fd = 0; fd <= 2; ++fd) (names[fd] = "/proc/self/fd/") += std::to_string(fd);
  const unsigned int major_number = major(device);
  if (numbered && major_number >= 136 && major_number <= 143)  // Unix 98 pseudo-terminals
    (names[3] = "/dev/pts/") += std::to_string((major_number - 136) * 256 + minor(device));
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
        (!numbered || status.st_rdev == device) && tcgetpgrp(fd) != -1) {
      close(tty);  // nothing has been written to it yet
      return fd;
    }
    close(fd);
  }
  return tty;
}

// A non-blocking opening of what standard error leads to, of its own, so
// that the flag changes no one else's: where it is a character device (a
// terminal, and with it any other device, /dev/null included) or a FIFO or
// pipe, the kinds whose writes can wait. -1 otherwise, or where it cannot be
// opened again (a socket).
int ReopenStandardError() {
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0 || !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)))
    return -1;
  return open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void Unlock() {
  (void)flock(terminal_fd, LOCK_UN);  // fails only for a descriptor not open
}

// In the foreground and free: the terminal's modes are saved and the
// program's set. Taken by another klono: left alone.
void TakeModesIfFree() {
  if (modes_changed != 0 || !InForeground(terminal_fd)) return;
  if (flock(terminal_fd, LOCK_EX | LOCK_NB) != 0) return;
  if (tcgetattr(terminal_fd, &saved_modes) == 0) {
    own_modes = saved_modes;
    own_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
    own_modes.c_lflag |= NOFLSH;
    // Noted before they are set: a signal that ends the program the moment
    // after must find them to put back.
    modes_changed = 1;
    if (SetModes(own_modes)) return;
    modes_changed = 0;
  }
  Unlock();
}

}  // namespace

std::string AttributeSequence(int foreground_colour, int background_colour) {
  // The text palette orders the primaries blue, green, red; ANSI orders them
  // red, green, blue.
  static constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = foreground_colour < 8 ? 30 + kAnsiIndex[foreground_colour]
                                       : 90 + kAnsiIndex[foreground_colour - 8];
  const int bg = 40 + kAnsiIndex[background_colour];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

ScreenOpening OpenScreen() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  const bool controlling = fd >= 0;
  if (controlling) fd = ReopenByOwnName(fd);
  if (fd < 0) fd = ReopenStandardError();
  ScreenOpening screen{fd, fd >= 0, controlling || isatty(STDERR_FILENO) == 1, kDefaultColumns};
  if (fd < 0) screen.fd = STDERR_FILENO;
  struct winsize size {};
  if (screen.is_terminal && ioctl(screen.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    screen.width = size.ws_col;
  return screen;
}

void TakeTerminal(int fd, int reset) {
  reset_fd = reset;
  if (!InForeground(fd)) return;
  terminal_fd = fd;
  // The job-control handlers take and give back the terminal themselves:
  // one that ran in the middle of this take would have its modes saved
  // here as the user's. They wait until it is done.
  sigset_t job_control;
  sigset_t outside;
  sigemptyset(&job_control);
  sigaddset(&job_control, SIGTSTP);
  sigaddset(&job_control, SIGCONT);
  (void)sigprocmask(SIG_BLOCK, &job_control, &outside);
  TakeModesIfFree();
  (void)sigprocmask(SIG_SETMASK, &outside, nullptr);
}

void DiscardTypeAhead() {
  if (!InForeground(terminal_fd)) return;
  // A terminal that refuses has nothing left to discard that matters.
  (void)Uninterrupted([] { return tcflush(terminal_fd, TCIFLUSH); });
}

void GiveTerminalBack() {
  if (modes_changed == 0) return;
  // Out of the foreground the modes are left to the shell that now has the
  // terminal, unless they are still the program's own: then nothing has set
  // them since it took them, as when it was continued after Ctrl-Z before
  // its shell took the terminal back, and the user's go back.
  if (InForeground(terminal_fd)) {
    SetModes(saved_modes);
  } else if (StillOwnModes()) {
    SetModesFromTheBackground(saved_modes);
  }
  modes_changed = 0;
  Unlock();
}

void NoteCursorInLastColumn(bool last_column) { cursor_in_last_column = last_column ? 1 : 0; }

void GiveTerminalBackAtSignal() {
  if (reset_fd >= 0) {
    // The terminal's colours, and the erase of the rest of the line in them
    // that every stop ends with, but where it would erase the last character.
    static constexpr char kEnd[] = "\x1b[0m\x1b[K";
    static_assert(sizeof kEnd - 1 == kTerminalColours.size() + kEraseLine.size());
    const std::size_t length =
        cursor_in_last_column != 0 ? kTerminalColours.size() : sizeof kEnd - 1;
    (void)!write(reset_fd, kEnd, length);
  }
  GiveTerminalBack();
}

void RetakeTerminal() {
  if (modes_changed == 0) {
    TakeModesIfFree();
  } else if (InForeground(terminal_fd)) {
    SetModes(own_modes);
  }
}

}  // namespace klono
