// The one way an interrupted system call is made again: a call that fails
// with EINTR is made anew, but with Interrupted::kUnlessABreakStops not
// when a break asks the run to stop (InterruptionStops): the call then
// fails with EINTR, the break is noted (NoteBreakEndedCall), and the check
// after the call stops the run. Calls of the stop itself and of signal
// handlers take Interrupted::kAlwaysAgain, which calls nothing else and is
// async-signal-safe.
#pragma once

#include <cerrno>

#include "system/breaks.h"

namespace klono {

enum class Interrupted { kUnlessABreakStops, kAlwaysAgain };

// Makes call until it returns anything but -1 with errno EINTR, or a break
// stops it as above; returns that result, errno as the call left it.
template <typename Call>
auto Uninterrupted(Interrupted policy, Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (policy == Interrupted::kUnlessABreakStops && InterruptionStops(WaitEnd::kOnAnyBreak)) {
      NoteBreakEndedCall();
      errno = EINTR;
      return result;
    }
  }
}

}  // namespace klono
