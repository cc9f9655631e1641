// The one way an interrupted system call is made again: a call that fails
// with EINTR is made anew, and with Interrupted::kUnlessABreakStops, a
// break that asks the run to stop ends it between the two (see
// AfterInterruptedFileCall). Calls of the stop itself and of signal
// handlers take Interrupted::kAlwaysAgain, which calls nothing else and is
// async-signal-safe.
#pragma once

#include <cerrno>

#include "fatal/stop.h"

namespace klono {

enum class Interrupted { kUnlessABreakStops, kAlwaysAgain };

// Makes call until it returns anything but -1 with errno EINTR; returns
// that result, errno as the call left it.
template <typename Call>
auto Uninterrupted(Interrupted policy, Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (policy == Interrupted::kUnlessABreakStops) AfterInterruptedFileCall();
  }
}

}  // namespace klono
