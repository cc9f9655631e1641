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

// Who made a call that a signal interrupted.
enum class Caller {
  kFile,     // a file operation: only a FIFO or a slow device can be interrupted
  kConsole,  // the terminal, the standard error or the standard output
};

// Whether a call that a signal interrupted or cut short is not to be made
// again: the system asked the run to stop, or, for a file operation, the
// break key was pressed while the call waited.
bool InterruptionStops(Caller caller);

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns false when InterruptionStops(caller) says the run
// is to stop instead; true when fd has room, or an error for the next write.
bool WaitForRoom(int fd, Caller caller);

// Discards the keystrokes waiting on the terminal.
void DiscardTypeAhead();

// Puts back the handlers and terminal modes that were in force before the run.
void RestoreInterruptHandlers();

}  // namespace klono
