// The plain retry of an interrupted system call: a call that fails with
// EINTR is made anew until it gives anything else. Calls nothing else, so
// it is async-signal-safe: the stop and the signal handlers use it. The
// retry that a break may end is UnlessABreakStops (system/breaks.h).
#pragma once

#include <cerrno>

namespace klono {

// Makes call until it returns anything but -1 with errno EINTR; returns
// that result, errno as the call left it.
template <typename Call>
auto Uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace klono
