// The signal handlers. The breaks' only note what came, for the main flow
// to act on; those of job control and of the signals that end the program
// cannot wait for it and act themselves, with async-signal-safe calls only.
// A signal that was ignored when the program began (nohup, a background job
// of a non-interactive shell) stays ignored.
#include "system/breaks.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "system/copy_being_written.h"
#include "system/io_error.h"
#include "system/terminal.h"

namespace klono {
namespace {

// The record, as the handlers may change it at any moment, and whether
// the SIGINT came from another process (SIGINT's handler).
volatile std::sig_atomic_t key = 0;
volatile std::sig_atomic_t sent = 0;
volatile std::sig_atomic_t request = 0;
volatile std::sig_atomic_t interrupted = 0;

// The break key and the system's break request: blocked around each wait
// until the wait lets them in.
sigset_t break_signals;

// The break key and the system's break request.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Signals whose default action would end the program with the terminal left
// in its modes and colours; the real-time ones join them at start.
constexpr int kFatalSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                 SIGPWR,  SIGSYS,  SIGTRAP, SIGSEGV,   SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGXCPU, SIGSTKFLT};

// What was in force before the program for each signal whose action the
// stop puts back, by signal number. The breaks' are not saved: their
// handlers stay to the end. Nor are SIGPIPE's and SIGXFSZ's: they stay
// ignored to the end, so that the run-time error message written after the
// handlers are back cannot kill the program on a closed stdout.
struct sigaction saved_actions[NSIG];
bool saved[NSIG];

// Every signal the program handles: while the handler of one that cannot
// wait for the main flow runs (job control, the signals that end the
// program), all of them wait, so that no such handler ever runs inside
// another.
sigset_t handled_signals;

// A handler set this way runs with handled_signals blocked; the break
// key's (ArmBreakKey) blocks none, since it only notes the key.
struct sigaction ActionOf(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals;
  action.sa_flags = flags;
  return action;
}

// sigaction fails for a signal that cannot be caught, which none of these
// is, and where a sandbox refuses the call (a seccomp filter): the set-up
// finds that out. Once it has succeeded, sigaction and sigprocmask are
// made only with arguments that the set-up has shown good, and fail for
// nothing else (EINVAL, EFAULT): the handlers and the stop leave their
// results aside.
bool SetAction(int signal, void (*handler)(int), int flags) {
  const struct sigaction action = ActionOf(handler, flags);
  return sigaction(signal, &action, nullptr) == 0;
}

// The terminal sends its key's SIGINT from the kernel (SI_KERNEL); any
// other sender is a process.
extern "C" void OnBreakKey(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code != SI_KERNEL) sent = 1;
  key = 1;
}
extern "C" void OnSystemBreak(int) { request = 1; }

// Ctrl-Z: the terminal goes back to the shell as it was, then the program
// stops by the default action, with its signal alone let in for it (the
// others wait, blocked by the handler); when continued it takes the
// terminal again and goes on. A Ctrl-Z that comes during the stop is the
// default action's too, never a handler inside this one.
extern "C" void OnStopKey(int signal) {
  const int saved_errno = errno;
  GiveTerminalBackAtSignal();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  (void)SetAction(signal, SIG_DFL, 0);
  (void)sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  kill(getpid(), signal);
  (void)sigprocmask(SIG_BLOCK, &stop, nullptr);  // as it was: blocked while this runs
  (void)SetAction(signal, OnStopKey, SA_RESTART);
  RetakeTerminal();
  errno = saved_errno;
}

// Continued: the terminal is taken again where it can be.
extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  RetakeTerminal();
  errno = saved_errno;
}

// A signal that ends the program: the copy being written is cut to whole
// records, the terminal is put back, then the program dies of the same
// signal by its default action, so that its status names it: the signal,
// raised again, waits blocked until the handler returns, and is delivered
// then.
extern "C" void OnFatalSignal(int signal) {
  CutCopyBeingWritten();
  GiveTerminalBackAtSignal();
  (void)SetAction(signal, SIG_DFL, 0);
  kill(getpid(), signal);
}

// A call that sets up the handling of signals failed: its error is the
// pending I/O error, which the check after the set-up turns into a stop
// before a file or the terminal's modes are touched, since without its
// handlers a break or a signal would kill the program with a copy cut
// anywhere and the terminal left in its modes. Nothing more is set up.
bool set_up_failed = false;
void SetUpFailed() {
  if (!set_up_failed) RecordIOError(ErrorNumberFor(errno, FailedCall::kSignalSetUp));
  set_up_failed = true;
}

// Whether signal is to get a handler, with its action so far left in was:
// not after a failed set-up, and not where it was ignored when the program
// began.
bool TakesHandler(int signal, struct sigaction& was) {
  if (set_up_failed) return false;
  if (sigaction(signal, nullptr, &was) != 0) {
    SetUpFailed();
    return false;
  }
  return was.sa_handler != SIG_IGN;
}

// Installs handler for signal, what was there saved for the stop to put
// back.
void Install(int signal, void (*handler)(int), int flags) {
  if (!TakesHandler(signal, saved_actions[signal])) return;
  if (!SetAction(signal, handler, flags)) return SetUpFailed();
  saved[signal] = true;
}

// Installs a break's handler, which stays to the end (RestoreHandlers).
// Without SA_RESTART, so that a call that blocks after all (a standard
// error that cannot be made non-blocking) returns EINTR and the program can
// act on the break instead of hanging.
void InstallBreak(int signal, const struct sigaction& action) {
  struct sigaction was {};
  if (TakesHandler(signal, was) && sigaction(signal, &action, nullptr) != 0) SetUpFailed();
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
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) InstallBreak(signal, ActionOf(OnSystemBreak, 0));
  Install(SIGTSTP, OnStopKey, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  for (int signal : kFatalSignals) Install(signal, OnFatalSignal, 0);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Install(signal, OnFatalSignal, 0);
  if (!set_up_failed && (!SetAction(SIGPIPE, SIG_IGN, 0) || !SetAction(SIGXFSZ, SIG_IGN, 0)))
    SetUpFailed();
}

bool ArmBreakKey() {
  // It tells who sent it, and blocks nothing.
  struct sigaction action {};
  action.sa_sigaction = OnBreakKey;
  action.sa_flags = SA_SIGINFO;
  InstallBreak(SIGINT, action);
  return !set_up_failed;
}

Breaks BreaksSoFar() { return {key != 0, request != 0, interrupted != 0}; }

bool BreakInterrupts(WaitEnd wait_end) {
  if (request == 0 && (wait_end == WaitEnd::kOnAnyBreak ? key : sent) == 0) return false;
  if (wait_end != WaitEnd::kOnAnyBreak) request = 1;
  interrupted = 1;
  return true;
}

int WaitForRoom(int fd, WaitEnd wait_end) {
  // The breaks are blocked from the look at the record to the wait, which
  // alone lets them in: one that comes in between is pending, and ends the
  // wait at once. The answers to --help and --version wait here too, before
  // the set-up has tried sigprocmask: where a sandbox refuses it, the wait
  // is a plain poll.
  sigset_t outside;
  const bool blocked = sigprocmask(SIG_BLOCK, &break_signals, &outside) == 0;
  int result = BreakInterrupts(wait_end) ? EINTR : 0;
  if (result == 0) {
    struct pollfd room {
      fd, POLLOUT, 0
    };
    // A wait that fails (a descriptor limit below 1, no memory) would fail
    // again at once: the write is to fail with it, not spin.
    if (ppoll(&room, 1, nullptr, blocked ? &outside : nullptr) < 0) {
      if (errno != EINTR) {
        result = errno;
      } else if (BreakInterrupts(wait_end)) {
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
  // that end the program wait, blocked, and go with it. The breaks keep
  // their handlers, which only end a wait, so that none kills the program
  // by its default action with the terminal half given back or the message
  // half written.
  sigset_t others = handled_signals;
  for (int signal : kBreakSignals) sigdelset(&others, signal);
  (void)sigprocmask(SIG_BLOCK, &others, nullptr);
  GiveTerminalBack();
  for (int signal = 1; signal < NSIG; ++signal)
    if (saved[signal]) (void)sigaction(signal, &saved_actions[signal], nullptr);
}

}  // namespace klono
