// Breaks: the break key (the terminal's interrupt key, SIGINT), the system's
// break request (SIGTERM, SIGHUP, SIGQUIT), the signals the run must not die
// of with the terminal in its modes, and job control. What the breaks have
// done is one small record: the handlers and the calls a break ends note
// into it (NoteBreak), and queries over it say what a wait, a check or a
// stop makes of it, each pure but BreakEndsWait, which also notes what a
// SIGINT that ends a wait for the screen becomes; the stops (stops/) carry
// that out.
#pragma once

#include <cerrno>

namespace klono {

// What the breaks have done so far.
struct Breaks {
  bool key;         // the break key pressed
  bool sent;        // ... by a SIGINT that another process sent (kill, timeout -s INT)
  bool request;     // the system's break request
  bool ended_call;  // a break ended a call: a write that waited, a file call
};

enum class BreakEvent {
  kKey,        // SIGINT from the terminal
  kSentKey,    // SIGINT from another process
  kRequest,    // the system's break request
  kEndedCall,  // a break ended a call
};

// The one change to the record; async-signal-safe.
void NoteBreak(BreakEvent event);

// The record as it stands.
Breaks BreaksSoFar();

// Which breaks end a call that waits (or that a signal interrupts).
enum class WaitEnd {
  kOnAnyBreak,     // a copy's write to a FIFO or a slow device: the key too
  kOnSystemBreak,  // the terminal, standard error or standard output: the key
                   // restarts a stopped terminal by itself and is acted on after
                   // the line; a SIGINT that a process sent restarts nothing
  kNoWait,         // as kOnSystemBreak, but nothing waits: what a descriptor
                   // cannot take at once is given up (the last writes of a stop)
};

bool EndsWait(const Breaks& breaks, WaitEnd wait_end);

// Where a check is: after a whole console line the key counts; elsewhere it
// waits for that line, so that the copy in hand is finished first.
enum class CheckAt { kLineEnd, kInCopy };

enum class BreakStop {
  kNone,
  kAtOnce,  // a break ended a call: status 255, no "^C", only the colours given back
  kStop,    // status 255 by the stop sequence: the system's break request, or the key
};

BreakStop BreakStopDue(const Breaks& breaks, CheckAt at);

// What the breaks make of a stop: the key takes it over (status 255, "^C"
// unless a break ended a call, no message), and after the system's break
// request nothing more waits for the screen.
struct StopTerms {
  bool key;
  WaitEnd last_writes;
};

StopTerms StopTermsFor(const Breaks& breaks);

// Whether the breaks so far end a wait of this kind. A SIGINT that a
// process sent and that ends a wait for the screen is noted as the system's
// break request, since nothing restarts a wait it meets.
bool BreakEndsWait(WaitEnd wait_end);

// Before the console starts: installs the run's handlers for the system's
// break request, job control and the signals that would end the run in the
// terminal's modes, and ignores SIGPIPE and SIGXFSZ. A call that fails
// leaves its error pending for the check at kSiteSignals.
void InstallHandlers();

// Called when the console starts: installs the break key's handler. False where that fails, its
// error left pending as InstallHandlers leaves it: the terminal is then not to be taken.
bool ArmBreakKey();

// Makes call again while it fails with EINTR, but not once a break ends it
// (EndsWait, kOnAnyBreak): the call then fails with EINTR, the break is
// noted, and the check after the call stops the run. Returns the call's
// result, errno as it left it.
template <typename Call>
auto UnlessABreakStops(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (BreakEndsWait(WaitEnd::kOnAnyBreak)) {
      NoteBreak(BreakEvent::kEndedCall);
      errno = EINTR;
      return result;
    }
  }
}

// Waits until fd, a non-blocking descriptor, takes more output. The break
// signals get in only during the wait, so that one that came just before it
// ends it at once. Returns 0 when fd has room (or an error for the next
// write), EINTR when BreakEndsWait(wait_end), and the errno of a wait that
// could not be made.
int WaitForRoom(int fd, WaitEnd wait_end);

// For the stop: job control and the signals that end the run wait from here
// to the exit, the terminal is given back, and the handlers of before the run
// are put back but for the breaks', which stay to end the last writes' waits.
void RestoreHandlers();

}  // namespace klono
