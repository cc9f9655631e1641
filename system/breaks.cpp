// The break handlers only note what came into the record; the console and
// the checks act on it in the main flow. A call that waits (a FIFO or a terminal that
// takes no more) is made on a non-blocking descriptor, and the wait itself
// is a ppoll that alone lets the break signals in, so that a break that came
// just before the wait is not lost. The handlers for job control and for the
// signals that end the run cannot wait for the main flow: they have the
// terminal put back (system/terminal.h) and the copy in hand cut, with
// async-signal-safe calls only. A signal that was ignored when the run began
// (nohup, a background job of a non-interactive shell) stays ignored.
#include "system/breaks.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "system/copy_in_hand.h"
#include "system/io_error.h"
#include "system/terminal.h"

namespace klono {
namespace {

// The record, as the handlers may change it at any moment.
volatile std::sig_atomic_t key = 0;
volatile std::sig_atomic_t sent = 0;
volatile std::sig_atomic_t request = 0;
volatile std::sig_atomic_t ended_call = 0;

// The break key and the system's break request: blocked around each wait
// until the wait lets them in.
sigset_t break_signals;

// The break key and the system's break request.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Signals whose default action would end the run with the terminal left in
// the run's modes and colours; the real-time ones join them at start.
constexpr int kFatalSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                 SIGPWR,  SIGSYS,  SIGTRAP, SIGSEGV,   SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGXCPU, SIGSTKFLT};

// What was in force before the run for each signal it handles, by signal
// number; the stop puts it back. SIGPIPE and SIGXFSZ are not saved: they
// stay ignored to the end, so that the run-time error message written after
// the handlers are back cannot kill the run on a closed stdout.
struct sigaction saved_actions[NSIG];
bool saved[NSIG];

// Every signal the run handles: while the handler of one that cannot wait
// for the main flow runs (job control, the signals that end the run), all
// of them wait, so that no such handler ever runs inside another.
sigset_t handled_signals;

// sigaction fails for a signal that cannot be caught, which none of these
// is, and where a sandbox refuses the call (a seccomp filter). A handler
// set here runs with handled_signals blocked; the break key's (Install
// with siginfo, below) blocks none, since it only notes the key.
bool SetAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals;
  action.sa_flags = flags;
  return sigaction(signal, &action, nullptr) == 0;
}

// The terminal sends its key's SIGINT from the kernel (SI_KERNEL); any
// other sender is a process.
extern "C" void OnBreakKey(int, siginfo_t* info, void*) {
  NoteBreak(info != nullptr && info->si_code == SI_KERNEL ? BreakEvent::kKey
                                                          : BreakEvent::kSentKey);
}
extern "C" void OnSystemBreak(int) { NoteBreak(BreakEvent::kRequest); }

// Ctrl-Z: the terminal goes back to the shell as it was, then the run stops
// by the default action, with its signal alone let in for it (the others
// wait, blocked by the handler); when continued it takes the terminal again
// and goes on. A Ctrl-Z that comes during the stop is the default action's
// too, never a handler inside this one. Where the default action cannot be
// put in place or the signal cannot be let in, the run does not stop.
extern "C" void OnStopKey(int signal) {
  const int saved_errno = errno;
  ResetTerminal();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  if (SetAction(signal, SIG_DFL, 0)) {
    if (sigprocmask(SIG_UNBLOCK, &stop, nullptr) == 0) {
      kill(getpid(), signal);
      (void)sigprocmask(SIG_BLOCK, &stop, nullptr);  // as it was: blocked while this runs
    }
    SetAction(signal, OnStopKey, SA_RESTART);
  }
  RetakeTerminal();
  errno = saved_errno;
}

// Continued: the run takes the terminal again where it can.
extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  RetakeTerminal();
  errno = saved_errno;
}

// A signal that ends the run: the copy in hand is cut to whole records, the
// terminal is put back, then the run dies of the same signal by its default
// action, so that its status names it: the signal, raised again, waits
// blocked until the handler returns, and is delivered then. Where the
// default action cannot be put in place, raising it would only call this
// handler again: the run ends with the status a shell gives a death by the
// signal.
extern "C" void OnFatalSignal(int signal) {
  CutCopyInHand();
  ResetTerminal();
  if (!SetAction(signal, SIG_DFL, 0)) _exit(128 + signal);
  kill(getpid(), signal);
}

// A call that sets up the handling of signals failed: its error is the
// pending I/O error, which the check after the set-up turns into the end
// of the run before a file or the terminal's modes are touched, since
// without its handlers a break or a signal would kill the run with a copy
// cut anywhere and the terminal left in its modes. Nothing more is set up.
bool set_up_failed = false;
void SetUpFailed() {
  if (!set_up_failed) RecordIOError(ErrorNumberFor(errno, FileOperation::kSignals));
  set_up_failed = true;
}

// Whether signal is to get the run's handler, what was there saved: not
// after a failed set-up, and not where it was ignored when the run began.
bool TakesHandler(int signal) {
  if (set_up_failed) return false;
  if (sigaction(signal, nullptr, &saved_actions[signal]) != 0) {
    SetUpFailed();
    return false;
  }
  return saved_actions[signal].sa_handler != SIG_IGN;
}

// Installs handler for signal. No SA_RESTART for the breaks, so that a call
// that blocks after all (a standard error that cannot be made non-blocking)
// returns EINTR and the run can act on the request instead of hanging.
void Install(int signal, void (*handler)(int), int flags = 0) {
  if (!TakesHandler(signal)) return;
  if (!SetAction(signal, handler, flags)) return SetUpFailed();
  saved[signal] = true;
}

// The break key's, which tells who sent it. It stays to the end
// (RestoreHandlers): what was there is not put back.
void Install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  if (!TakesHandler(signal)) return;
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  if (sigaction(signal, &action, nullptr) != 0) return SetUpFailed();
}

}  // namespace

void InstallHandlers() {
  sigemptyset(&break_signals);
  for (int signal : kBreakSignals) sigaddset(&break_signals, signal);
  handled_signals = break_signals;
  for (int signal : {SIGTSTP, SIGCONT}) sigaddset(&handled_signals, signal);
  for (int signal : kFatalSignals) sigaddset(&handled_signals, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&handled_signals, signal);
  // The waits and the take of the terminal change the mask: where it cannot
  // be changed at all (a sandbox), none of them could be made safely.
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_BLOCK, &none, nullptr) != 0) return SetUpFailed();
  Install(SIGTERM, OnSystemBreak);
  Install(SIGHUP, OnSystemBreak);
  Install(SIGQUIT, OnSystemBreak);
  Install(SIGTSTP, OnStopKey, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  for (int signal : kFatalSignals) Install(signal, OnFatalSignal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Install(signal, OnFatalSignal);
  if (!set_up_failed && (!SetAction(SIGPIPE, SIG_IGN, 0) || !SetAction(SIGXFSZ, SIG_IGN, 0)))
    SetUpFailed();
}

bool ArmBreakKey() {
  Install(SIGINT, OnBreakKey);
  return !set_up_failed;
}

void NoteBreak(BreakEvent event) {
  switch (event) {
    case BreakEvent::kSentKey:
      sent = 1;
      key = 1;
      break;
    case BreakEvent::kKey:
      key = 1;
      break;
    case BreakEvent::kRequest:
      request = 1;
      break;
    case BreakEvent::kEndedCall:
      ended_call = 1;
      break;
  }
}

Breaks BreaksSoFar() { return {key != 0, sent != 0, request != 0, ended_call != 0}; }

bool EndsWait(const Breaks& breaks, WaitEnd wait_end) {
  return breaks.request || (wait_end == WaitEnd::kOnAnyBreak ? breaks.key : breaks.sent);
}

BreakStop BreakStopDue(const Breaks& breaks, CheckAt at) {
  if (breaks.ended_call) return BreakStop::kAtOnce;
  if (breaks.request || (at == CheckAt::kLineEnd && breaks.key)) return BreakStop::kStop;
  return BreakStop::kNone;
}

StopTerms StopTermsFor(const Breaks& breaks) {
  return {breaks.key, breaks.request ? WaitEnd::kNoWait : WaitEnd::kOnSystemBreak};
}

bool BreakEndsWait(WaitEnd wait_end) {
  const Breaks breaks = BreaksSoFar();
  if (!EndsWait(breaks, wait_end)) return false;
  if (wait_end != WaitEnd::kOnAnyBreak && !breaks.request) NoteBreak(BreakEvent::kRequest);
  return true;
}

int WaitForRoom(int fd, WaitEnd wait_end) {
  sigset_t outside;
  // Fails only for a bad "how"; without the block the wait is a plain poll.
  const bool blocked = sigprocmask(SIG_BLOCK, &break_signals, &outside) == 0;
  int result = BreakEndsWait(wait_end) ? EINTR : 0;
  if (result == 0) {
    struct pollfd room {
      fd, POLLOUT, 0
    };
    // A wait that fails (a descriptor limit below 1, no memory) would fail
    // again at once: the write is to fail with it, not spin.
    if (ppoll(&room, 1, nullptr, blocked ? &outside : nullptr) < 0) {
      if (errno != EINTR) {
        result = errno;
      } else if (BreakEndsWait(wait_end)) {
        result = EINTR;
      }
    }
  }
  if (blocked) (void)sigprocmask(SIG_SETMASK, &outside, nullptr);  // the mask it gave back
  return result;
}

void RestoreHandlers() {
  // From here to the end nothing but a break gets in: job control, which
  // could take the terminal again after it is given back, and the signals
  // that end the run wait, blocked, and go with the run. The breaks keep
  // the run's own handlers, which only end a wait, so that none kills the
  // run by its default action with the terminal half given back or the
  // message half written.
  sigset_t others = handled_signals;
  for (int signal : kBreakSignals) sigdelset(&others, signal);
  (void)sigprocmask(SIG_BLOCK, &others, nullptr);  // refused only at start, which ends the run then
  GiveTerminalBack();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (saved[signal] && sigismember(&break_signals, signal) == 0)
      (void)sigaction(signal, &saved_actions[signal], nullptr);  // as saved
  }
}

}  // namespace klono
