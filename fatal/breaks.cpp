// The signal handlers only set a flag; the console and the I/O check act on
// the flags in the main flow. A signal that was ignored when the run began
// (nohup, a background job of a non-interactive shell) stays ignored.
#include "fatal/breaks.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace klono {
namespace {

volatile std::sig_atomic_t break_request = 0;
volatile std::sig_atomic_t system_break = 0;

struct SavedHandler {
  struct sigaction action;
  int signal;
  bool saved;
};

// The interrupt handlers the stop puts back. SIGPIPE and SIGXFSZ are not
// among them: they stay ignored to the end, so that the run-time error
// message written after step 3 cannot kill the run on a closed stdout.
SavedHandler saved_handlers[] = {
    {{}, SIGINT, false},
    {{}, SIGTERM, false},
    {{}, SIGHUP, false},
    {{}, SIGQUIT, false},
};

void Ignore(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

int terminal = -1;
struct termios saved_modes {};
bool modes_changed = false;

extern "C" void OnBreakKey(int) { break_request = 1; }
extern "C" void OnSystemBreak(int) { system_break = 1; }

SavedHandler* Saved(int signal) {
  for (SavedHandler& handler : saved_handlers)
    if (handler.signal == signal) return &handler;
  return nullptr;
}

// Installs handler for signal, remembering what was there. No SA_RESTART, so
// that a call blocked on a FIFO or a slow device returns EINTR and the run
// can act on the request instead of hanging.
void Install(int signal, void (*handler)(int)) {
  SavedHandler* saved = Saved(signal);
  if (sigaction(signal, nullptr, &saved->action) != 0) return;
  saved->saved = true;
  if (saved->action.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

bool InForeground(int fd) { return fd >= 0 && tcgetpgrp(fd) == getpgrp(); }

// TCSANOW, not TCSADRAIN: the modes the run changes are local ones, and
// waiting for output to drain would hang on a terminal whose output is
// stopped (Ctrl-S).
void RestoreModes() {
  while (tcsetattr(terminal, TCSANOW, &saved_modes) != 0 && errno == EINTR) {
  }
}

}  // namespace

void InstallFailureHandling() {
  Install(SIGTERM, OnSystemBreak);
  Install(SIGHUP, OnSystemBreak);
  Install(SIGQUIT, OnSystemBreak);
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
}

void ArmBreakKey(int terminal_fd) {
  break_request = 0;
  Install(SIGINT, OnBreakKey);
  if (!InForeground(terminal_fd) || tcgetattr(terminal_fd, &saved_modes) != 0) return;
  struct termios modes = saved_modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
  modes.c_lflag |= NOFLSH;
  if (tcsetattr(terminal_fd, TCSANOW, &modes) == 0) {
    terminal = terminal_fd;
    modes_changed = true;
  }
}

bool TakeBreakRequest() {
  if (break_request == 0) return false;
  break_request = 0;
  return true;
}

bool SystemBreakRequested() { return system_break != 0; }

bool InterruptionStops(Caller caller) {
  return system_break != 0 || (caller == Caller::kFile && break_request != 0);
}

void DiscardTypeAhead() {
  if (InForeground(terminal)) tcflush(terminal, TCIFLUSH);
}

void RestoreInterruptHandlers() {
  if (modes_changed && InForeground(terminal)) RestoreModes();
  modes_changed = false;
  for (SavedHandler& handler : saved_handlers) {
    if (handler.saved) sigaction(handler.signal, &handler.action, nullptr);
    handler.saved = false;
  }
}

}  // namespace klono
