// Breaks: the break key (the terminal's interrupt key, SIGINT), the system's
// break request (SIGTERM, SIGHUP, SIGQUIT), the signals the run must not die
// of with the terminal in its modes, job control, and the waits that a break
// ends.
#pragma once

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

// Returns whether the break key was pressed, and clears the request.
bool TakeBreakRequest();

// Whether the break key was pressed and not yet acted on.
bool BreakKeyPending();

// Notes that a break ended a call (a write that waited, a file call it
// interrupted), for the next check to stop the run at once; and asks
// whether one did.
void NoteBreakEndedCall();
bool BreakEndedCall();

// Whether the system asked the run to stop.
bool SystemBreakRequested();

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

// Whether a call that waits, or that a signal interrupted, is not to be
// made again: the system asked the run to stop, or, for kOnAnyBreak, the
// break key was pressed (for the others: a SIGINT that a process sent,
// which then counts as the system's break request).
bool InterruptionStops(WaitEnd wait_end);

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns 0 when fd has room (or an error for the next
// write), EINTR when InterruptionStops(wait_end) says the run is to stop
// instead, and the errno of a wait that could not be made.
int WaitForRoom(int fd, WaitEnd wait_end);

// Puts back the handlers that were in force before the run, then gives the
// terminal back (system/terminal.h).
void RestoreInterruptHandlers();

}  // namespace klono
