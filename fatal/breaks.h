// Breaks: the break key (the terminal's interrupt key, SIGINT), the system's
// break request (SIGTERM, SIGHUP, SIGQUIT), the signals the run must not die
// of, job control, and the terminal modes the run needs while the console is
// started.
#pragma once

namespace klono {

// Saves the handlers in force, installs the run's own for the system's break
// request, job control and the signals that would end the run with the
// terminal in the run's modes, and ignores SIGPIPE and SIGXFSZ. Before the
// console starts.
void InstallFailureHandling();

// Called when the console starts on terminal_fd (-1 without a terminal),
// with colour_fd the non-blocking descriptor its colours go to (-1 for
// none): clears the break request, installs the break-key handler and, on a
// terminal the run has in the foreground and no other run has taken (an
// advisory lock, held until the stop and given up across Ctrl-Z), stops the
// driver from echoing the key or flushing written output when it is pressed.
void ArmBreakKey(int terminal_fd, int colour_fd);

// Returns whether the break key was pressed, and clears the request.
bool TakeBreakRequest();

// Whether the system asked the run to stop.
bool SystemBreakRequested();

// Which breaks end a call that waits (or that a signal interrupts).
enum class WaitEnd {
  kOnAnyBreak,     // a copy's write to a FIFO or a slow device: the break key too
  kOnSystemBreak,  // the terminal, standard error or standard output: the break key
                   // restarts a stopped terminal by itself and is acted on after the line
};

// Whether a call that waits, or that a signal interrupted, is not to be
// made again: the system asked the run to stop, or, for kOnAnyBreak, the
// break key was pressed.
bool InterruptionStops(WaitEnd wait_end);

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns false when InterruptionStops(wait_end) says the run
// is to stop instead; true when fd has room, or an error for the next write.
bool WaitForRoom(int fd, WaitEnd wait_end);

// Discards the keystrokes waiting on the terminal.
void DiscardTypeAhead();

// Puts back the handlers and terminal modes that were in force before the run.
void RestoreInterruptHandlers();

}  // namespace klono
