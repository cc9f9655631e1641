// The break key (the terminal's interrupt key, SIGINT), the system's break
// request (SIGTERM, SIGHUP, SIGQUIT), job control and the signals that would
// end the program with the terminal in its modes. The handlers only note
// what came; the checks and the stop (stops/) act on it.
#pragma once

#include <cerrno>

namespace klono {

// What the breaks have done so far.
struct Breaks {
  bool key;          // SIGINT: the break key, or a process that sent it (kill, timeout -s INT)
  bool request;      // the system's break request
  bool interrupted;  // a break interrupted a call: a write that waited, a file call
};

// The record as it stands.
Breaks BreaksSoFar();

// Which breaks end a call that waits (or that a signal interrupts).
enum class WaitEnd {
  kOnAnyBreak,     // the key too: a copy's write to a FIFO or a slow device, a file call
  kOnSystemBreak,  // not the key, which restarts a stopped terminal by itself (a
                   // SIGINT that a process sent does end it): the screen, stdout
  kNoWait,         // as kOnSystemBreak, and what fd cannot take at once is given up
};

// Whether the breaks so far end a call of this kind; where they do, the
// call is noted as interrupted, and a SIGINT that another process sent, which
// restarts no stopped terminal, as the system's break request.
bool BreakInterrupts(WaitEnd wait_end);

// Before the console starts: installs the handlers for the system's break
// request, job control and the signals that would end the program in the
// terminal's modes, and ignores SIGPIPE and SIGXFSZ. A call that fails
// leaves its error pending for the check at kSiteSignals.
void InstallHandlers();

// When the console starts: installs the break key's handler. False where
// that fails, its error left pending as InstallHandlers leaves it.
bool ArmBreakKey();

// Makes call again while it fails with EINTR, but not once a break ends it
// (BreakInterrupts): the call then fails with EINTR, and the check after it
// stops the program. Returns the call's result, errno as it left it.
template <typename Call>
auto UnlessABreakStops(Call call, WaitEnd wait_end = WaitEnd::kOnAnyBreak) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR || BreakInterrupts(wait_end)) return result;
  }
}

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns 0 when fd has room (or an error for the next
// write), EINTR when BreakInterrupts(wait_end), and the errno of a wait that
// could not be made.
int WaitForRoom(int fd, WaitEnd wait_end);

// For the stop: job control and the signals that would end the program wait
// from here to the exit, the terminal is given back, and the earlier
// handlers are put back but for the breaks', which stay to end the last
// writes' waits.
void RestoreHandlers();

}  // namespace klono
