// The one loop that writes a buffer whole, for the copies, the console and
// the run-time error message alike.
#pragma once

#include <cstddef>
#include <string_view>

#include "system/breaks.h"

namespace klono {

struct WriteResult {
  std::size_t written;  // bytes that went out
  int error;            // errno of the write that failed, EINTR where a break
                        // ended it; 0 when all went out
};

// Writes data to fd, going on after a short write; an interrupted write, or
// one that waits for room (WaitForRoom), goes on unless a break ends it
// (BreakInterrupts); kNoWait gives up at EAGAIN. A write of nothing is ENOSPC.
WriteResult WriteAll(int fd, std::string_view data, WaitEnd wait_end);

}  // namespace klono
