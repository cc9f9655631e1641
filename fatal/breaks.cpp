// The break handlers only set a flag; the console and the I/O check act on
// the flags in the main flow. The handlers for job control and for the
// signals that end the run cannot wait for the main flow: they put the
// terminal's modes and colours back themselves, with async-signal-safe calls
// only (write, tcsetattr, sigaction, kill). A signal that was ignored when
// the run began (nohup, a background job of a non-interactive shell) stays
// ignored.
#include "fatal/breaks.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace klono {
namespace {

volatile std::sig_atomic_t break_request = 0;
volatile std::sig_atomic_t system_break = 0;
volatile std::sig_atomic_t redraw_request = 0;

int terminal_fd = -1;  // the terminal whose modes the run changed
int colour_fd = -1;    // where the console's colours go
struct termios saved_modes {};
struct termios run_modes {};
volatile std::sig_atomic_t modes_changed = 0;

// Signals whose default action would end the run, or stop it, with the
// terminal left in the run's modes and colours.
constexpr int kFatalSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                 SIGPWR,  SIGSYS,  SIGTRAP, SIGSEGV,   SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGXCPU, SIGSTKFLT};

// What was in force before the run for each signal it handles, by signal
// number; the stop puts it back. SIGPIPE and SIGXFSZ are not saved: they
// stay ignored to the end, so that the run-time error message written after
// the handlers are back cannot kill the run on a closed stdout.
struct sigaction saved_actions[NSIG];
bool saved[NSIG];

void SetAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

bool InForeground(int fd) { return fd >= 0 && tcgetpgrp(fd) == getpgrp(); }

// TCSANOW, not TCSADRAIN: the modes the run changes are local ones, and
// waiting for output to drain would hang on a terminal whose output is
// stopped (Ctrl-S).
void SetModes(const struct termios& modes) {
  while (tcsetattr(terminal_fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

// The terminal as the run found it: its own colours and modes.
void LeaveTerminal() {
  if (colour_fd >= 0) (void)!write(colour_fd, "\x1b[0m", 4);
  if (modes_changed != 0 && InForeground(terminal_fd)) SetModes(saved_modes);
}

void Unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void OnBreakKey(int) { break_request = 1; }
extern "C" void OnSystemBreak(int) { system_break = 1; }

// Ctrl-Z: the terminal goes back to the shell as it was, then the run stops
// by the default action; it goes on from here when continued.
extern "C" void OnStopKey(int signal) {
  const int saved_errno = errno;
  LeaveTerminal();
  SetAction(signal, SIG_DFL, 0);
  Unblock(signal);
  kill(getpid(), signal);
  SetAction(signal, OnStopKey, SA_RESTART);
  errno = saved_errno;
}

// Continued: in the foreground the run's modes come back (the shell has put
// its own); the console shows its attribute again before its next text.
extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  if (modes_changed != 0 && InForeground(terminal_fd)) SetModes(run_modes);
  redraw_request = 1;
  errno = saved_errno;
}

// A signal that ends the run: the terminal is put back, then the run dies
// of the same signal by its default action, so that its status names it.
extern "C" void OnFatalSignal(int signal) {
  LeaveTerminal();
  SetAction(signal, SIG_DFL, 0);
  Unblock(signal);
  raise(signal);
}

// Installs handler for signal, remembering what was there. No SA_RESTART for
// the breaks, so that a call blocked on a FIFO or a slow device returns EINTR
// and the run can act on the request instead of hanging.
void Install(int signal, void (*handler)(int), int flags = 0) {
  if (sigaction(signal, nullptr, &saved_actions[signal]) != 0) return;
  saved[signal] = true;
  if (saved_actions[signal].sa_handler == SIG_IGN) return;
  SetAction(signal, handler, flags);
}

}  // namespace

void InstallFailureHandling() {
  Install(SIGTERM, OnSystemBreak);
  Install(SIGHUP, OnSystemBreak);
  Install(SIGQUIT, OnSystemBreak);
  Install(SIGTSTP, OnStopKey, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  for (int signal : kFatalSignals) Install(signal, OnFatalSignal, SA_NODEFER);
  SetAction(SIGPIPE, SIG_IGN, 0);
  SetAction(SIGXFSZ, SIG_IGN, 0);
}

void ArmBreakKey(int terminal, int colours) {
  break_request = 0;
  colour_fd = colours;
  Install(SIGINT, OnBreakKey);
  if (!InForeground(terminal) || tcgetattr(terminal, &saved_modes) != 0) return;
  run_modes = saved_modes;
  run_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
  run_modes.c_lflag |= NOFLSH;
  terminal_fd = terminal;
  if (tcsetattr(terminal, TCSANOW, &run_modes) == 0) modes_changed = 1;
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

bool TakeRedrawRequest() {
  if (redraw_request == 0) return false;
  redraw_request = 0;
  return true;
}

void DiscardTypeAhead() {
  if (InForeground(terminal_fd)) tcflush(terminal_fd, TCIFLUSH);
}

void RestoreInterruptHandlers() {
  // Handlers first, so that no job-control handler sets the run's modes
  // again after they are put back.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (saved[signal]) sigaction(signal, &saved_actions[signal], nullptr);
    saved[signal] = false;
  }
  if (modes_changed != 0 && InForeground(terminal_fd)) SetModes(saved_modes);
  modes_changed = 0;
}

}  // namespace klono
