// Breaks: the break key (the terminal's interrupt key, SIGINT), the system's
// break request (SIGTERM, SIGHUP, SIGQUIT), the signals the run must not die
// of with the terminal in its modes, job control, and the waits that a break
// ends. Everything a break does is decided here: which waits and calls it
// ends, when a check stops the run for it, and what a stop becomes; the
// stops (stops/) carry that out.
#pragma once

#include <cerrno>

namespace klono {

// Saves the handlers in force, installs the run's own for the system's break
// request, job control and the signals that would end the run with the
// terminal in the run's modes, and ignores SIGPIPE and SIGXFSZ. Before the
// console starts. Where a call of this set-up fails (a sandbox that refuses
// sigaction or sigprocmask), its error is left as the pending I/O error,
// for the I/O check after it (at kSiteSignals), and nothing more is set up.
void InstallFailureHandling();

// Called when the console starts: clears the break request and installs
// the break-key handler. False where that fails, its error left pending as
// InstallFailureHandling leaves it: the terminal is then not to be taken.
bool ArmBreakKey();

// Notes that a break ended a call (a write that waited, a file call it
// interrupted), for the next check to stop the run at once.
void NoteBreakEndedCall();

// Which breaks end a call that waits (or that a signal interrupts).
enum class WaitEnd {
  kOnAnyBreak,     // a copy's write to a FIFO or a slow device: the break key too
  kOnSystemBreak,  // the terminal, standard error or standard output: the break key
                   // restarts a stopped terminal by itself and is acted on after the
                   // line; a SIGINT that another process sent restarts nothing, and
                   // is the system's break request from then on
  kNoWait,         // as kOnSystemBreak, but nothing waits: what a descriptor cannot
                   // take at once is given up (the last writes of a stop)
};

// How a break stops the run at a check, if it does.
enum class BreakStop {
  kNone,
  kAtOnce,  // a break ended a call: status 255, nothing more written, not even "^C"
  kStop,    // status 255 by the stop sequence: the system's break request, or the key
};

// Whether the break key counts at a check: after a whole console line it
// does; elsewhere it waits for that line, so that the copy in hand is
// finished first.
enum class BreakKey { kActedOn, kWaitsForALine };

// How the breaks so far stop the run at a check.
BreakStop BreakStopDue(BreakKey key);

// What the breaks make of a stop, which asks once, as it begins; the key is
// taken then.
struct BreakOnStop {
  // The break key pressed before the stop takes it over: status 255,
  // "^C" at the console's end (not for a stop that a break's interrupted
  // call makes: it writes nothing more), and no message.
  bool key = false;
  // How the stop's last writes may wait: after the system's break request
  // nothing more waits for the screen.
  WaitEnd last_writes = WaitEnd::kOnSystemBreak;
};
BreakOnStop TakeBreakForStop();

// Whether a call that waits, or that a signal interrupted, is not to be
// made again: the system asked the run to stop, or, for kOnAnyBreak, the
// break key was pressed (for the others: a SIGINT that a process sent,
// which then counts as the system's break request).
bool InterruptionStops(WaitEnd wait_end);

// Makes call again while it fails with EINTR, but not when a break asks
// the run to stop (InterruptionStops(WaitEnd::kOnAnyBreak)): the call then
// fails with EINTR, the break is noted (NoteBreakEndedCall), and the check
// after the call stops the run. Returns the call's result, errno as it left
// it.
template <typename Call>
auto UnlessABreakStops(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (InterruptionStops(WaitEnd::kOnAnyBreak)) {
      NoteBreakEndedCall();
      errno = EINTR;
      return result;
    }
  }
}

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns 0 when fd has room (or an error for the next
// write), EINTR when InterruptionStops(wait_end) says the run is to stop
// instead, and the errno of a wait that could not be made.
int WaitForRoom(int fd, WaitEnd wait_end);

// Ends the run's handling of signals for the stop: job control and the
// signals that end the run wait from here to the exit, the terminal is
// given back (system/terminal.h), and the handlers that were in force
// before the run are put back, but for the breaks': theirs stay to the
// end, so that a break during the stop's last writes ends their wait and
// nothing else.
void RestoreInterruptHandlers();

}  // namespace klono
